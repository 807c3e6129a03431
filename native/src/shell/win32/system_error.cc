/*
 * Formats the system's text for Win32 codes and HRESULTs, with the HRESULT also shown as eight
 * hexadecimal digits.
 */
#include "shell/win32/system_error.h"

#include <cstdio>

#include "core/win32/wide.h"

namespace kv {

std::string system_message(DWORD code) {
  LPWSTR buffer = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  // When FormatMessageW fails it returns 0 and leaves buffer null, so the text stays empty and
  // becomes "Unknown error".
  std::wstring text(buffer ? buffer : L"", n);
  if (buffer) LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  if (text.empty()) return "Unknown error";
  return narrow(text);
}

std::string hresult_code(HRESULT hr) {
  char code[16];
  // The cast through ULONG prints failure codes as unsigned, for example as 0x8…, rather than with
  // a sign.
  std::snprintf(code, sizeof code, "0x%08lx",
                static_cast<unsigned long>(static_cast<ULONG>(hr)));
  return code;
}

std::string hresult_text(HRESULT hr) {
  return system_message(static_cast<DWORD>(hr)) + " (" + hresult_code(hr) + ")";
}

}  // namespace kv
