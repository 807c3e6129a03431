// The system's text for a Windows error code.
#ifndef KESTROVA_SHELL_WIN32_SYSTEM_ERROR_H_
#define KESTROVA_SHELL_WIN32_SYSTEM_ERROR_H_

#include <windows.h>

#include <string>

namespace kv {

// "{message} (os error {code})" for a Win32 error code, the message in
// UTF-8 without its trailing line break.
std::string system_error_text(DWORD code);

// The same for an HRESULT, its code written in hexadecimal.
std::string hresult_text(HRESULT hr);

}  // namespace kv

#endif  // KESTROVA_SHELL_WIN32_SYSTEM_ERROR_H_
