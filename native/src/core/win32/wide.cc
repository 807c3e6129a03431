/*
 * Converts between UTF-8 and UTF-16 with the Windows code-page calls, each done by a sizing call
 * and then a filling call; empty input returns empty without a system call.
 */
#include "core/win32/wide.h"

#include <windows.h>

#include "core/fault.h"
#include "core/text.h"

namespace kv {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // Without MB_ERR_INVALID_CHARS, ill-formed input turns into U+FFFD.
  const std::string valid = utf8_lossy(utf8);
  // The system takes an int length, so input beyond 2^31-1 units stops the program.
  KV_CHECK(valid.size() <= 0x7fffffff);
  const int size = static_cast<int>(valid.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, valid.data(), size, nullptr, 0);
  KV_CHECK(n > 0);
  // The first call's count sizes the buffer exactly, and no terminator is added.
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, valid.data(), size, out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  KV_CHECK(utf16.size() <= 0x7fffffff);
  const int size = static_cast<int>(utf16.size());
  // Without WC_ERR_INVALID_CHARS, an unpaired surrogate becomes U+FFFD.
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0,
                                    nullptr, nullptr);
  KV_CHECK(n > 0);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), n, nullptr,
                      nullptr);
  return out;
}

}  // namespace kv
