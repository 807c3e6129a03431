// Where the program keeps its data, and where the release lies.
#ifndef KESTROVA_BRIDGE_FOLDERS_H_
#define KESTROVA_BRIDGE_FOLDERS_H_

#include <filesystem>
#include <optional>

#include "bridge/app_handle.h"

namespace kv {

// <LOCALAPPDATA>/Kestrova, else <HOME>/AppData/Local/Kestrova, else
// <USERPROFILE>/AppData/Local/Kestrova, else the system's local
// application-data folder (system_local_app_data) joined with "Kestrova".
// Only a variable whose value is an absolute path counts: an empty or
// relative one is passed over like an unset one, so the data never moves
// with the folder the program was started from. Where the system knows no
// home folder either, the relative AppData/Local/Kestrova. Computed from
// the environment at every call; creates nothing; never fails.
std::filesystem::path data_dir();

// data_dir()/packs.
std::filesystem::path packs_dir();

// The set-up hook, run once on the UI thread before the first command:
// chooses the "payload" folder beside the program when it holds a file
// install.ps1, else the executable's folder (or the empty path), and stores
// it in the payload cell. Always succeeds.
Result<void> setup_payload_dir(AppHandle& app);

// The folder that setup_payload_dir would store, without storing it.
std::filesystem::path choose_payload_dir(AppHandle& app);

// The chosen payload folder, or nullopt before setup_payload_dir ran.
// Safe from any thread.
std::optional<std::filesystem::path> payload_dir_cell();

// Stores `dir` in the payload cell unless it already holds a value (the
// first store wins). Returns whether this call stored it.
bool store_payload_dir(std::filesystem::path dir);

// The folder holding the running executable (/proc/self/exe's parent on
// Linux), or nullopt when the executable's path can't be had.
std::optional<std::filesystem::path> executable_dir();

}  // namespace kv

#endif  // KESTROVA_BRIDGE_FOLDERS_H_
