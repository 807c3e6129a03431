// The window's icon: pixels made into an icon come back unchanged, and an
// icon without alpha takes its transparency from the mask.
#include "shell/win32/window_icon.h"

#include "gtest/gtest.h"

namespace kv {
namespace {

RgbaImage pattern(int width, int height) {
  RgbaImage image{width, height, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Red across, green down, blue fixed, alpha opaque but for a
      // transparent left column.
      image.pixels.push_back(static_cast<uint8_t>(x * 255 / (width - 1)));
      image.pixels.push_back(static_cast<uint8_t>(y * 255 / (height - 1)));
      image.pixels.push_back(0x0d);
      image.pixels.push_back(x == 0 ? 0 : 255);
    }
  }
  return image;
}

TEST(WindowIconTest, PixelsRoundTripThroughAnIcon) {
  RgbaImage image = pattern(32, 32);
  HICON icon = make_icon(image);
  ASSERT_NE(icon, nullptr);
  std::optional<RgbaImage> back = icon_pixels(icon);
  DestroyIcon(icon);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 32);
  EXPECT_EQ(back->height, 32);
  // Transparent pixels may lose their colour; opaque ones keep all of it.
  ASSERT_EQ(back->pixels.size(), image.pixels.size());
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    EXPECT_EQ(back->pixels[i + 3], image.pixels[i + 3]) << i;
    if (image.pixels[i + 3] == 255) {
      EXPECT_EQ(back->pixels[i], image.pixels[i]) << i;
      EXPECT_EQ(back->pixels[i + 1], image.pixels[i + 1]) << i;
      EXPECT_EQ(back->pixels[i + 2], image.pixels[i + 2]) << i;
    }
  }
}

TEST(WindowIconTest, IconWithoutAlphaTakesTheMask) {
  // A 16 by 16 colour bitmap with alpha 0 everywhere, and a mask whose top
  // half is set (transparent).
  const int n = 16;
  std::vector<uint32_t> colour(n * n, 0x00336699);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), n, -n, 1, 32, BI_RGB};
  HDC dc = GetDC(nullptr);
  HBITMAP colour_bitmap = CreateDIBitmap(dc, &info.bmiHeader, CBM_INIT,
                                         colour.data(), &info, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  std::vector<uint8_t> mask(2 * n, 0);
  for (int y = 0; y < n / 2; ++y) mask[y * 2] = mask[y * 2 + 1] = 0xff;
  HBITMAP mask_bitmap = CreateBitmap(n, n, 1, 1, mask.data());
  ICONINFO parts{TRUE, 0, 0, mask_bitmap, colour_bitmap};
  HICON icon = CreateIconIndirect(&parts);
  DeleteObject(colour_bitmap);
  DeleteObject(mask_bitmap);
  ASSERT_NE(icon, nullptr);
  std::optional<RgbaImage> image = icon_pixels(icon);
  DestroyIcon(icon);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->pixels.size(), size_t{n * n * 4});
  for (int y = 0; y < n; ++y) {
    const uint8_t* p = &image->pixels[(y * n + 3) * 4];
    EXPECT_EQ(p[3], y < n / 2 ? 0 : 255) << y;
    if (y >= n / 2) {
      EXPECT_EQ(p[0], 0x33);  // red first after the swap
      EXPECT_EQ(p[1], 0x66);
      EXPECT_EQ(p[2], 0x99);
    }
  }
}

TEST(WindowIconTest, NoSuchIconIsNoIcon) {
  EXPECT_FALSE(read_icon_pixels(GetModuleHandleW(nullptr), 4242));
  EXPECT_FALSE(read_icon_pixels(nullptr, kProgramIconId));
}

}  // namespace
}  // namespace kv
