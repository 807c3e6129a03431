// The state of the After Effects extension and its release.
#ifndef KESTROVA_PRODUCT_PRODUCT_STATE_H_
#define KESTROVA_PRODUCT_PRODUCT_STATE_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_writer.h"

namespace kv {

// The plug-in copy of one installation: "missing" (not a regular file),
// "current" (same SHA-256 as the release's plug-in, both computed) or
// "other" (every other case).
enum class PluginState { kMissing, kCurrent, kOther };

// "missing", "current" or "other".
std::string_view plugin_state_text(PluginState state);

// One After Effects installation: its folder name (as page text) and the
// state of its plug-in copy.
struct AeInstall {
  std::string name;
  PluginState plugin = PluginState::kMissing;
};

struct ProductState {
  std::optional<std::string> bundledVersion;
  std::optional<std::string> installedVersion;
  bool panelInstalled = false;
  bool developerCopy = false;
  bool payloadOk = false;
  std::vector<AeInstall> ae;
  bool aeRunning = false;
};

// Writes {"bundledVersion",...,"aeRunning"} in the fixed order: versions
// as strings or null, `ae` as an array of {"name","plugin"}.
void serialize_product_state(const ProductState& state, JsonWriter& w);

// Orders `installs` by name, comparing the UTF-8 bytes as unsigned values
// (a prefix first, upper case before lower case); equal names keep their
// order.
void sort_ae_installs(std::vector<AeInstall>& installs);

// The state of the release in `payload`, the panel under APPDATA and the
// installations under ProgramFiles, with `aeRunning` from is_ae_running().
// Reads everything afresh; every failure gives its fixed fallback value.
ProductState read_product_state(const std::filesystem::path& payload);

}  // namespace kv

#endif  // KESTROVA_PRODUCT_PRODUCT_STATE_H_
