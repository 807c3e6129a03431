// Which file and folder names Windows takes as they are written.
#ifndef KESTROVA_PACKS_WIN32_WINDOWS_NAME_H_
#define KESTROVA_PACKS_WIN32_WINDOWS_NAME_H_

#include <string_view>

namespace kv {

// True when `name` (one piece of a path, UTF-16) names an ordinary file or
// folder on Windows, so that creating it makes exactly that name. False
// for "", "." and ".."; for names holding a character below U+0020 or one
// of < > : " / \ | ? * (":" opens an alternate data stream); for names
// ending in "." or " " (which Windows drops); and for the device names CON,
// PRN, AUX, NUL, CONIN$, CONOUT$, COM0 to COM9 and LPT0 to LPT9 (also with
// the digits ¹ ² ³), in any letter case, alone or before an extension,
// with or without blanks after them.
bool is_plain_windows_name(std::wstring_view name);

}  // namespace kv

#endif  // KESTROVA_PACKS_WIN32_WINDOWS_NAME_H_
