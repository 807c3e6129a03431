#include "bridge/folders.h"

#include <atomic>
#include <mutex>
#include <system_error>

#include "core/environment.h"
#include "core/executable_path.h"

namespace kv {
namespace {

std::once_flag payload_once;
std::atomic<bool> payload_set{false};
std::filesystem::path* payload_value = nullptr;

}  // namespace

std::filesystem::path data_dir() {
  if (std::optional<std::filesystem::path> local = env_path("LOCALAPPDATA"))
    return *local / "Kestrova";
  std::optional<std::filesystem::path> base = env_path("HOME");
  if (!base) base = env_path("USERPROFILE");
  return base.value_or(std::filesystem::path()) / "AppData" / "Local" /
         "Kestrova";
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
