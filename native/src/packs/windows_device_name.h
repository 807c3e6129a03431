// The names that Windows maps to devices instead of files.
#ifndef KESTROVA_PACKS_WINDOWS_DEVICE_NAME_H_
#define KESTROVA_PACKS_WINDOWS_DEVICE_NAME_H_

#include <array>
#include <string_view>

namespace kv {

// True when `stem` (the part of a name before its first ".") is a device
// name: CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0 to COM9 or LPT0 to LPT9,
// in any ASCII letter case; in UTF-16 also COM and LPT with the digits ¹ ²
// ³. Windows opens the device for such a name whatever extension follows,
// so no file or folder can have it. `Char` is char (ASCII names) or
// wchar_t (UTF-16).
template <class Char>
bool is_windows_device_stem(std::basic_string_view<Char> stem) {
  auto upper = [](Char c) {
    return c >= Char('a') && c <= Char('z') ? Char(c - Char('a') + Char('A'))
                                            : c;
  };
  auto equals = [&](std::basic_string_view<Char> text, std::string_view name) {
    if (text.size() != name.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
      if (upper(text[i]) != Char(name[i])) return false;
    return true;
  };
  static constexpr std::array<std::string_view, 6> kNames = {
      "CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view device : kNames)
    if (equals(stem, device)) return true;
  if (stem.size() != 4) return false;
  const auto prefix = stem.substr(0, 3);
  if (!equals(prefix, "COM") && !equals(prefix, "LPT")) return false;
  const Char digit = stem[3];
  if (digit >= Char('0') && digit <= Char('9')) return true;
  if constexpr (sizeof(Char) > 1) {
    return digit == Char(0xB9) || digit == Char(0xB2) || digit == Char(0xB3);
  }
  return false;
}

}  // namespace kv

#endif  // KESTROVA_PACKS_WINDOWS_DEVICE_NAME_H_
