#include "core/os_error.h"

#include <windows.h>

#include <cstring>

#include "core/win32/wide.h"
#include "core/win32/windows_error.h"

namespace kv {
namespace {

std::string with_code(std::string text, long code) {
  // Windows' messages end in a line break, which the text leaves out.
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace

std::string os_error_text(int code) {
  // The C runtime's errno values (fopen, _wopen and the like).
  char buf[256] = {};
  if (strerror_s(buf, sizeof buf, code) != 0) buf[0] = '\0';
  return with_code(buf, code);
}

std::string windows_error_text(unsigned long code) {
  wchar_t* message = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text;
  if (n > 0 && message != nullptr) text = narrow(std::wstring_view(message, n));
  if (message != nullptr) LocalFree(message);
  if (text.empty()) text = "Unknown error";
  return with_code(text, static_cast<long>(code));
}

std::string last_windows_error_text() {
  return windows_error_text(GetLastError());
}

std::string os_error_text(const std::error_code& ec) {
  // libstdc++ reports Windows' own codes in the system category and C
  // runtime codes in the generic one.
  if (ec.category() == std::system_category())
    return windows_error_text(static_cast<unsigned long>(ec.value()));
  if (ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace kv
