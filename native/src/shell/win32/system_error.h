// The system's text for a COM result (Win32 codes: core/win32/windows_error.h).
#ifndef KESTROVA_SHELL_WIN32_SYSTEM_ERROR_H_
#define KESTROVA_SHELL_WIN32_SYSTEM_ERROR_H_

#include <windows.h>

#include <string>

namespace kv {

// "{message} ({code})" for an HRESULT: the system's message in UTF-8
// without its trailing line break, the code in hexadecimal.
std::string hresult_text(HRESULT hr);

}  // namespace kv

#endif  // KESTROVA_SHELL_WIN32_SYSTEM_ERROR_H_
