// The user's folders as the system's own records give them, for when the
// environment names none.
#ifndef KESTROVA_BRIDGE_SYSTEM_FOLDERS_H_
#define KESTROVA_BRIDGE_SYSTEM_FOLDERS_H_

#include <filesystem>
#include <optional>

namespace kv {

// The user's local application-data folder, absolute: on Windows the
// known folder LocalAppData; elsewhere "AppData/Local" in the home folder
// of the user's account (the password database, not HOME). nullopt when
// the system has no such record.
std::optional<std::filesystem::path> system_local_app_data();

}  // namespace kv

#endif  // KESTROVA_BRIDGE_SYSTEM_FOLDERS_H_
