#include "packs/win32/windows_name.h"

#include <array>

namespace kv {
namespace {

wchar_t ascii_upper(wchar_t c) {
  return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

bool upper_equals(std::wstring_view text, std::wstring_view upper) {
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (ascii_upper(text[i]) != upper[i]) return false;
  return true;
}

// The system maps a path piece whose stem (the text before its first ".",
// blanks at its end ignored) is one of these to a device, whatever the
// extension.
bool is_device_stem(std::wstring_view stem) {
  static constexpr std::array<std::wstring_view, 6> kNames = {
      L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (std::wstring_view device : kNames)
    if (upper_equals(stem, device)) return true;
  if (stem.size() != 4) return false;
  const std::wstring_view prefix = stem.substr(0, 3);
  if (!upper_equals(prefix, L"COM") && !upper_equals(prefix, L"LPT"))
    return false;
  const wchar_t digit = stem[3];
  return (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' ||
         digit == L'\u00B2' || digit == L'\u00B3';
}

}  // namespace

bool is_plain_windows_name(std::wstring_view name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  for (wchar_t c : name) {
    if (c < 0x20) return false;
    switch (c) {
      case L'<':
      case L'>':
      case L':':
      case L'"':
      case L'/':
      case L'\\':
      case L'|':
      case L'?':
      case L'*':
        return false;
      default:
        break;
    }
  }
  if (name.back() == L'.' || name.back() == L' ') return false;
  std::wstring_view stem = name.substr(0, name.find(L'.'));
  while (!stem.empty() && stem.back() == L' ') stem.remove_suffix(1);
  return !is_device_stem(stem);
}

}  // namespace kv
