// The system's text for a COM result (Win32 codes: core/win32/windows_error.h).
#ifndef KESTROVA_SHELL_WIN32_SYSTEM_ERROR_H_
#define KESTROVA_SHELL_WIN32_SYSTEM_ERROR_H_

#include <windows.h>

#include <string>

namespace kv {

// "{message} ({code})" for an HRESULT: the system's message in UTF-8
// without its trailing line break, the code in hexadecimal.
std::string hresult_text(HRESULT hr);

// The code alone as hresult_text writes it: "0x8007139f".
std::string hresult_code(HRESULT hr);

// The system's message for `code` alone, as in hresult_text, or "Unknown
// error".
std::string system_message(DWORD code);

}  // namespace kv

#endif  // KESTROVA_SHELL_WIN32_SYSTEM_ERROR_H_
