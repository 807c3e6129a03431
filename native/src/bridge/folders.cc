#include "bridge/folders.h"

#include <atomic>
#include <mutex>
#include <system_error>

#include "bridge/system_folders.h"
#include "core/environment.h"
#include "core/executable_path.h"

namespace kv {
namespace {

std::once_flag payload_once;
std::atomic<bool> payload_set{false};
std::filesystem::path* payload_value = nullptr;

// The variable `name` when it holds an absolute path. An empty or
// relative value would put the data under whatever folder the program was
// started from, so it counts as unset.
std::optional<std::filesystem::path> absolute_env_path(const char* name) {
  std::optional<std::filesystem::path> value = env_path(name);
  if (!value || !value->is_absolute()) return std::nullopt;
  return value;
}

}  // namespace

std::filesystem::path data_dir() {
  if (auto local = absolute_env_path("LOCALAPPDATA"))
    return *local / "Kestrova";
  std::optional<std::filesystem::path> base = absolute_env_path("HOME");
  if (!base) base = absolute_env_path("USERPROFILE");
  if (base) return *base / "AppData" / "Local" / "Kestrova";
  if (auto local = system_local_app_data()) return *local / "Kestrova";
  // Only where the system knows no home folder at all.
  return std::filesystem::path("AppData") / "Local" / "Kestrova";
}

std::filesystem::path packs_dir() { return data_dir() / "packs"; }

bool store_payload_dir(std::filesystem::path dir) {
  bool stored = false;
  std::call_once(payload_once, [&] {
    payload_value = new std::filesystem::path(std::move(dir));
    payload_set.store(true, std::memory_order_release);
    stored = true;
  });
  return stored;
}

std::optional<std::filesystem::path> payload_dir_cell() {
  if (!payload_set.load(std::memory_order_acquire)) return std::nullopt;
  return *payload_value;
}

std::optional<std::filesystem::path> executable_dir() {
  std::optional<std::filesystem::path> exe = executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

std::filesystem::path choose_payload_dir(AppHandle& app) {
  if (std::optional<std::filesystem::path> resources = app.resource_dir()) {
    std::filesystem::path candidate = *resources / "payload";
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate / "install.ps1", ec))
      return candidate;
  }
  return executable_dir().value_or(std::filesystem::path());
}

Result<void> setup_payload_dir(AppHandle& app) {
  store_payload_dir(choose_payload_dir(app));
  return {};
}

}  // namespace kv
