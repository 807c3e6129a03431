/*
 * Decides whether one UTF-16 name piece is created on Windows exactly as written, by checking its
 * characters, then its last character, then its device stem.
 */
#include "packs/win32/windows_name.h"

#include "packs/windows_device_name.h"

namespace kv {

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
  // The stem ends at the first dot, and trailing blanks are dropped: "con .txt" gives stem "con",
  // a device name.
  std::wstring_view stem = name.substr(0, name.find(L'.'));
  while (!stem.empty() && stem.back() == L' ') stem.remove_suffix(1);
  return !is_windows_device_stem(stem);
}

}  // namespace kv
