// The process environment, read as the platform's native strings.
#ifndef KESTROVA_CORE_ENVIRONMENT_H_
#define KESTROVA_CORE_ENVIRONMENT_H_

#include <filesystem>
#include <optional>
#include <string>

namespace kv {

// The value of the environment variable `name` as a path, unconverted (on
// Windows the UTF-16 value itself); nullopt when the variable is absent. A
// variable that is set but empty gives the empty path. Never fails.
std::optional<std::filesystem::path> env_path(const char* name);

// The value of `name` as a text; nullopt when absent. On POSIX its bytes
// as they are (they need not be UTF-8); on Windows its UTF-16 as UTF-8,
// where a value that is not valid Unicode (an unpaired surrogate) gives a
// text that is not valid UTF-8 either, so that is_valid_utf8 refuses both
// alike.
std::optional<std::string> env_text(const char* name);

}  // namespace kv

#endif  // KESTROVA_CORE_ENVIRONMENT_H_
