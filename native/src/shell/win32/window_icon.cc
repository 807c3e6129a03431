/*
 * Turns icon handles into RGBA pixel buffers and back. read_icon_pixels loads an icon resource at
 * the system icon size and hands it to icon_pixels. icon_pixels reads the colour bitmap through
 * read_bits as top-down blue-green-red-alpha bytes, takes the alpha from the mask when the bitmap
 * carries none, and swaps to red-green-blue-alpha. make_icon goes the other way: it builds a
 * 32-bit section with an alpha channel plus an all-clear monochrome mask, and combines them into a
 * new icon.
 */
#include "shell/win32/window_icon.h"

#include <algorithm>

namespace kv {
namespace {

// `bitmap` as 32-bit pixels (blue, green, red, alpha), top row first;
// nullopt when fewer than `height` rows come back.
std::optional<std::vector<uint8_t>> read_bits(HBITMAP bitmap, int width,
                                              int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height asks for top-down rows, so row 0 of the buffer is the image's top row.
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  // Four bytes per pixel, sized in size_t; a 32 by 32 icon needs 4096 bytes.
  std::vector<uint8_t> bits(static_cast<size_t>(width) * height * 4);
  HDC dc = GetDC(nullptr);
  int rows = GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), bits.data(),
                       &info, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  // A failed call returns 0 rows, so it also lands here.
  if (rows < height) return std::nullopt;
  return bits;
}

}  // namespace

std::optional<RgbaImage> icon_pixels(HICON icon) {
  ICONINFO parts{};
  if (!icon || !GetIconInfo(icon, &parts)) return std::nullopt;
  // Deletes both bitmaps that GetIconInfo created on every return path after this point.
  struct Bitmaps {
    ICONINFO& p;
    ~Bitmaps() {
      if (p.hbmColor) DeleteObject(p.hbmColor);
      if (p.hbmMask) DeleteObject(p.hbmMask);
    }
  } free_later{parts};
  // A monochrome icon has no colour bitmap; it is not supported.
  if (!parts.hbmColor) return std::nullopt;
  BITMAP bm{};
  if (!GetObjectW(parts.hbmColor, sizeof bm, &bm) || bm.bmWidth < 1 ||
      bm.bmHeight < 1)
    return std::nullopt;
  RgbaImage image;
  image.width = bm.bmWidth;
  image.height = bm.bmHeight;
  std::optional<std::vector<uint8_t>> bits =
      read_bits(parts.hbmColor, image.width, image.height);
  if (!bits) return std::nullopt;
  // Byte 3 of each pixel is alpha; if every one is 0, the bitmap has no alpha and the mask must
  // supply it.
  bool no_alpha = true;
  for (size_t i = 3; i < bits->size(); i += 4)
    if ((*bits)[i] != 0) no_alpha = false;
  if (no_alpha) {
    std::optional<std::vector<uint8_t>> mask =
        parts.hbmMask ? read_bits(parts.hbmMask, image.width, image.height)
                      : std::nullopt;
    if (!mask) return std::nullopt;
    // Transparent where the mask is set, opaque where it is clear.
    for (size_t i = 0; i < bits->size(); i += 4) {
      // The mask is read as 32-bit pixels too, so any nonzero channel counts as set; a white mask
      // pixel gives alpha 0.
      bool set = (*mask)[i] | (*mask)[i + 1] | (*mask)[i + 2];
      (*bits)[i + 3] = set ? 0 : 255;
    }
  }
  // Swapping bytes 0 and 2 turns blue-green-red-alpha into red-green-blue-alpha.
  for (size_t i = 0; i < bits->size(); i += 4)
    std::swap((*bits)[i], (*bits)[i + 2]);
  image.pixels = std::move(*bits);
  return image;
}

std::optional<RgbaImage> read_icon_pixels(HMODULE module, WORD icon_id) {
  if (!module) return std::nullopt;
  int width = GetSystemMetrics(SM_CXICON);
  int height = GetSystemMetrics(SM_CYICON);
  if (width < 1) width = 32;
  if (height < 1) height = 32;
  HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(icon_id),
                                             IMAGE_ICON, width, height, 0));
  if (!icon) return std::nullopt;
  std::optional<RgbaImage> image = icon_pixels(icon);
  DestroyIcon(icon);
  // Pixels of any other size than the one asked for are refused.
  if (image && (image->width != width || image->height != height))
    return std::nullopt;
  return image;
}

HICON make_icon(const RgbaImage& image) {
  // The buffer must match the size exactly; 16 by 16 needs 1024 bytes.
  if (image.width < 1 || image.height < 1 ||
      image.pixels.size() !=
          static_cast<size_t>(image.width) * image.height * 4)
    return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = image.width;
  header.bV5Height = -image.height;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  // With these masks a pixel sits in memory as blue, green, red, alpha, which the copy below
  // reorders from RGBA.
  header.bV5RedMask = 0x00ff0000;
  header.bV5GreenMask = 0x0000ff00;
  header.bV5BlueMask = 0x000000ff;
  header.bV5AlphaMask = 0xff000000;
  void* bits = nullptr;
  HDC dc = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&header),
                                    DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, dc);
  if (!colour) return nullptr;
  auto* out = static_cast<uint8_t*>(bits);
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    out[i] = image.pixels[i + 2];
    out[i + 1] = image.pixels[i + 1];
    out[i + 2] = image.pixels[i];
    out[i + 3] = image.pixels[i + 3];
  }
  // The alpha channel decides; the mask, all clear, only has to exist.
  // Monochrome rows are padded to 16 bits.
  std::vector<uint8_t> clear(static_cast<size_t>((image.width + 15) / 16) * 2 *
                             image.height);
  // Each row is padded to whole 16-bit words: a width of 20 gives 2 words, that is 4 bytes per
  // row.
  HBITMAP mask = CreateBitmap(image.width, image.height, 1, 1, clear.data());
  ICONINFO parts{};
  parts.fIcon = TRUE;
  parts.hbmColor = colour;
  parts.hbmMask = mask;
  HICON icon = mask ? CreateIconIndirect(&parts) : nullptr;
  // Both bitmaps are deleted whether or not the icon was made.
  DeleteObject(colour);
  if (mask) DeleteObject(mask);
  return icon;
}

}  // namespace kv
