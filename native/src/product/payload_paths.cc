/*
 * Builds every path the installer uses from three roots: the payload folder, APPDATA and
 * ProgramFiles. Each function reads its root afresh at every call, so a change to the payload cell
 * or the environment shows at the next call; nothing is cached or checked for existence here.
 */
#include "product/payload_paths.h"

#include "bridge/folders.h"
#include "core/environment.h"

namespace kv {
namespace {

// The fallback is used only when env_path gives no value; a value that is present is taken as it
// stands.
std::filesystem::path env_or(const char* name, const char* fallback) {
  return env_path(name).value_or(std::filesystem::path(fallback));
}

}  // namespace

std::filesystem::path payload_dir() {
  if (std::optional<std::filesystem::path> cell = payload_dir_cell())
    return *cell;
  return executable_dir().value_or(std::filesystem::path());
}

std::filesystem::path install_script_path() {
  return payload_dir() / "install.ps1";
}

std::filesystem::path payload_files_dir() { return payload_dir() / "files"; }

std::filesystem::path release_version_file(
    const std::filesystem::path& payload) {
  return payload / "files" / "version.txt";
}

std::filesystem::path release_panel_archive(
    const std::filesystem::path& payload) {
  return payload / "files" / "Kestrova.zip";
}

std::filesystem::path release_plugin(const std::filesystem::path& payload) {
  return payload / "files" / "Kestrova.aex";
}

std::filesystem::path installed_panel_dir() {
  // With APPDATA unset the empty fallback leaves a relative "Adobe/CEP/extensions/Kestrova".
  return env_or("APPDATA", "") / "Adobe" / "CEP" / "extensions" / "Kestrova";
}

std::filesystem::path after_effects_parent_dir() {
  // The fallback is the Windows default; elsewhere it names a folder that
  // does not exist, which simply finds no installation.
  return env_or("ProgramFiles", "C:\\Program Files") / "Adobe";
}

std::filesystem::path after_effects_program(
    const std::filesystem::path& install) {
  return install / "Support Files" / "AfterFX.exe";
}

std::filesystem::path installed_plugin(const std::filesystem::path& install) {
  return install / "Support Files" / "Plug-ins" / "Kestrova" / "Kestrova.aex";
}

}  // namespace kv
