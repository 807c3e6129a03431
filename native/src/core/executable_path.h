// Where the running program's file is.
#ifndef KESTROVA_CORE_EXECUTABLE_PATH_H_
#define KESTROVA_CORE_EXECUTABLE_PATH_H_

#include <filesystem>
#include <optional>

namespace kv {

// The running executable's full path (/proc/self/exe on Linux,
// GetModuleFileNameW on Windows); nullopt when the system can't tell.
std::optional<std::filesystem::path> executable_path();

}  // namespace kv

#endif  // KESTROVA_CORE_EXECUTABLE_PATH_H_
