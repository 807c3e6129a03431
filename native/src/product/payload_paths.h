// Where the release, the installed panel and After Effects lie.
#ifndef KESTROVA_PRODUCT_PAYLOAD_PATHS_H_
#define KESTROVA_PRODUCT_PAYLOAD_PATHS_H_

#include <filesystem>

namespace kv {

// The folder of the release: the payload cell when it is set, else the
// folder of the running executable, else the empty path. Asked afresh at
// every call; never fails.
std::filesystem::path payload_dir();

// payload_dir()/install.ps1.
std::filesystem::path install_script_path();

// payload_dir()/files.
std::filesystem::path payload_files_dir();

// The release files inside a payload folder `payload`.
std::filesystem::path release_version_file(
    const std::filesystem::path& payload);
std::filesystem::path release_panel_archive(
    const std::filesystem::path& payload);
std::filesystem::path release_plugin(const std::filesystem::path& payload);

// <APPDATA>/Adobe/CEP/extensions/Kestrova. An unset APPDATA counts as the
// empty path, so the result is then relative to the working folder. The
// value is used as the environment holds it: not checked, not resolved.
std::filesystem::path installed_panel_dir();

// <ProgramFiles>/Adobe, with "C:\Program Files" when ProgramFiles is unset
// (a set but empty value is used as it stands, giving the relative "Adobe").
std::filesystem::path after_effects_parent_dir();

// The files that mark a folder under after_effects_parent_dir() as an
// installation, and the plug-in copy inside it.
std::filesystem::path after_effects_program(
    const std::filesystem::path& install);
std::filesystem::path installed_plugin(const std::filesystem::path& install);

}  // namespace kv

#endif  // KESTROVA_PRODUCT_PAYLOAD_PATHS_H_
