/*
 * Gathers the ProductState from the release folder, the panel folder under APPDATA and each After
 * Effects folder under ProgramFiles, then writes it as JSON. read_product_state hashes the
 * release's plug-in once and hands the digest to find_ae_installs, which compares each
 * installation's plug-in copy against it. The list of installations is then sorted by name. Every
 * filesystem query uses an error_code overload, so a failure becomes false, nullopt or a shorter
 * list instead of an exception.
 */
#include "product/product_state.h"

#include <algorithm>
#include <system_error>

#include "bridge/events.h"
#include "product/file_readers.h"
#include "product/linked_folder.h"
#include "product/payload_paths.h"
#include "product/product_commands.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInstallPrefix = "Adobe After Effects";

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// A developer's working copy of the panel: linked into the extensions
// folder from a checkout elsewhere, or a checkout itself (a .git folder, or
// the .git file of a worktree).
bool is_developer_copy(const fs::path& panel) {
  // The link test comes first: a linked panel counts as a developer copy whatever its target
  // holds.
  if (is_linked_entry(panel)) return true;
  std::error_code ec;
  // A .git entry of any kind counts, folder or file; an error answers false.
  return fs::exists(panel / ".git", ec);
}

PluginState plugin_state_of(const fs::path& install,
                            const std::optional<Sha256Digest>& release) {
  fs::path plugin = installed_plugin(install);
  // A missing copy is kMissing even when the release digest is unknown.
  if (!is_file(plugin)) return PluginState::kMissing;
  // Without the release's digest there is nothing to compare, so a present copy is kOther.
  if (!release) return PluginState::kOther;
  std::optional<Sha256Digest> copy = file_sha256(plugin);
  // A copy that can't be hashed also gives kOther.
  return copy && *copy == *release ? PluginState::kCurrent
                                   : PluginState::kOther;
}

std::vector<AeInstall> find_ae_installs(
    const std::optional<Sha256Digest>& release) {
  std::vector<AeInstall> installs;
  std::error_code ec;
  // An unreadable or absent parent folder sets ec, and the loop below then yields an empty list.
  fs::directory_iterator it(after_effects_parent_dir(), ec);
  // The first failed step ends the scan, keeping the installations found before it.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& entry = it->path();
    std::string name = path_text(entry.filename());
    // The prefix test is by bytes and case-sensitive: "Adobe After Effects X" matches, "adobe
    // after effects X" does not.
    if (!name.starts_with(kInstallPrefix)) continue;
    // A folder counts only when Support Files/AfterFX.exe in it is a regular file.
    if (!is_file(after_effects_program(entry))) continue;
    installs.push_back({std::move(name), plugin_state_of(entry, release)});
  }
  return installs;
}

void write_optional(JsonWriter& w, const std::optional<std::string>& text) {
  if (text)
    w.string(*text);
  else
    w.null();
}

}  // namespace

std::string_view plugin_state_text(PluginState state) {
  switch (state) {
    case PluginState::kMissing:
      return "missing";
    case PluginState::kCurrent:
      return "current";
    case PluginState::kOther:
      return "other";
  }
  // Reached only for a value outside the enumerators.
  return "other";
}

void serialize_product_state(const ProductState& state, JsonWriter& w) {
  w.begin_object();
  w.key("bundledVersion");
  write_optional(w, state.bundledVersion);
  w.key("installedVersion");
  write_optional(w, state.installedVersion);
  w.key("panelInstalled");
  w.boolean(state.panelInstalled);
  w.key("developerCopy");
  w.boolean(state.developerCopy);
  w.key("payloadOk");
  w.boolean(state.payloadOk);
  w.key("ae");
  w.begin_array();
  for (const AeInstall& install : state.ae) {
    w.begin_object();
    w.key("name");
    w.string(install.name);
    w.key("plugin");
    w.string(plugin_state_text(install.plugin));
    w.end_object();
  }
  w.end_array();
  w.key("aeRunning");
  w.boolean(state.aeRunning);
  w.end_object();
}

void sort_ae_installs(std::vector<AeInstall>& installs) {
  // std::string compares its chars as unsigned char, which is the byte
  // order wanted here.
  std::stable_sort(
      installs.begin(), installs.end(),
      [](const AeInstall& a, const AeInstall& b) { return a.name < b.name; });
}

ProductState read_product_state(const fs::path& payload) {
  ProductState state;
  fs::path panel = installed_panel_dir();
  state.bundledVersion = read_first_line(release_version_file(payload));
  state.installedVersion = read_first_line(panel / "version.txt");
  state.panelInstalled = is_file(panel / "CSXS" / "manifest.xml");
  state.developerCopy = is_developer_copy(panel);
  state.payloadOk = is_file(payload / "install.ps1") &&
                    is_file(release_panel_archive(payload)) &&
                    is_file(release_plugin(payload));
  // Hashed once per call, however many installations there are.
  std::optional<Sha256Digest> release = file_sha256(release_plugin(payload));
  state.ae = find_ae_installs(release);
  // Directory order is unspecified, so sorting gives the page a stable list.
  sort_ae_installs(state.ae);
  state.aeRunning = is_ae_running();
  return state;
}

ProductState product_state() { return read_product_state(payload_dir()); }

}  // namespace kv
