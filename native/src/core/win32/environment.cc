#include "core/environment.h"

#include <windows.h>

#include "core/win32/wide.h"

namespace kv {
namespace {

// The variable's UTF-16 value; nullopt when it is not set. An empty value
// makes GetEnvironmentVariableW answer 0 as for an absent one, so the last
// error tells the two apart.
std::optional<std::wstring> env_wide(const char* name) {
  const std::wstring wname = widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), value.data(),
                                      static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);  // n counts the terminating NUL here
  }
}

}  // namespace

std::optional<std::filesystem::path> env_path(const char* name) {
  std::optional<std::wstring> value = env_wide(name);
  if (!value) return std::nullopt;
  return std::filesystem::path(*value);
}

std::optional<std::string> env_text(const char* name) {
  std::optional<std::wstring> value = env_wide(name);
  if (!value) return std::nullopt;
  std::string text = narrow(*value);
  for (size_t i = 0; i < value->size(); ++i) {
    const wchar_t c = (*value)[i];
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    const bool low = c >= 0xDC00 && c <= 0xDFFF;
    const bool paired = high && i + 1 < value->size() &&
                        (*value)[i + 1] >= 0xDC00 && (*value)[i + 1] <= 0xDFFF;
    if (paired) {
      ++i;
    } else if (high || low) {
      text.push_back('\xFF');  // never part of UTF-8
      break;
    }
  }
  return text;
}

}  // namespace kv
