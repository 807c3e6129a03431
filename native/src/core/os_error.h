// The system's text for an operating-system error.
#ifndef KESTROVA_CORE_OS_ERROR_H_
#define KESTROVA_CORE_OS_ERROR_H_

#include <string>
#include <system_error>

namespace kv {

// "{message} (os error {code})": the C library's message for the errno
// value `code` without a trailing line break, then the number in decimal.
// Example: "No such file or directory (os error 2)". Defined per platform.
std::string os_error_text(int code);

// The same for a std::error_code from std::filesystem or the like; on
// Windows a code of the system category gets the system's own message.
std::string os_error_text(const std::error_code& ec);

}  // namespace kv

#endif  // KESTROVA_CORE_OS_ERROR_H_
