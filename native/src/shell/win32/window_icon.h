// The window's default icon: the executable's icon group 32512, read back
// as RGBA pixels, and made into an icon handle for the window.
#ifndef KESTROVA_SHELL_WIN32_WINDOW_ICON_H_
#define KESTROVA_SHELL_WIN32_WINDOW_ICON_H_

#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace kv {

// The resource number of the program's icon group.
inline constexpr WORD kProgramIconId = 32512;

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // red, green, blue, alpha; top row first
};

// Icon `icon_id` of `module` at the system's standard icon size (32 when
// the system answers less than 1), as RGBA: the colour bitmap's pixels, with
// the alpha taken from the mask when every pixel's alpha is 0. nullopt when
// the module has no such icon, the icon is monochrome or its bits can't be
// read. Never fails otherwise.
std::optional<RgbaImage> read_icon_pixels(HMODULE module, WORD icon_id);

// An icon handle showing `image` (the caller destroys it), or nullptr.
HICON make_icon(const RgbaImage& image);

// The pixels of `icon` (any icon handle, also one of another process) at
// its own size, as read_icon_pixels reads them; nullopt when unreadable.
std::optional<RgbaImage> icon_pixels(HICON icon);

}  // namespace kv

#endif  // KESTROVA_SHELL_WIN32_WINDOW_ICON_H_
