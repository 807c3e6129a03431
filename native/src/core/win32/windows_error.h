// The system's text for a Windows error code (GetLastError and the like).
#ifndef KESTROVA_CORE_WIN32_WINDOWS_ERROR_H_
#define KESTROVA_CORE_WIN32_WINDOWS_ERROR_H_

#include <string>

namespace kv {

// "{message} (os error {code})": FormatMessage's text without its line
// break, then the code in decimal, e.g. "Access is denied. (os error 5)".
std::string windows_error_text(unsigned long code);

// The same for GetLastError() as it stands.
std::string last_windows_error_text();

}  // namespace kv

#endif  // KESTROVA_CORE_WIN32_WINDOWS_ERROR_H_
