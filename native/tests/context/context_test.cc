/*
 * Checks the app context built from embedded page files and script hashes. build_context fixes the
 * window, identity and content security policy, and takes the logo out of the files. Each file
 * stays Brotli-packed until unpack_page_file restores it against its recorded size. The permission
 * table and the MIME type chosen by extension are checked too.
 */
#include "context/context.h"

#include <brotli/encode.h>

#include "gtest/gtest.h"

namespace kv {
namespace {

// Packs bytes with Brotli at quality 5. The buffer is sized from the encoder's worst case plus
// slack, and n carries the real length back so the string is cut to it.
std::string compress(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  size_t n = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(
      5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
      reinterpret_cast<const uint8_t*>(bytes.data()), &n,
      reinterpret_cast<uint8_t*>(out.data())));
  out.resize(n);
  return out;
}

// With no files and no hashes, the fixed parts of the context still hold.
TEST(ContextTest, HoldsTheWindowAndIdentity) {
  AppContext ctx = build_context({}, {});
  EXPECT_EQ(ctx.identity.identifier, "com.kestrova.manager");
  EXPECT_EQ(ctx.identity.version, "0.1.0");
  const WindowConfig* main = ctx.window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->title, "Kestrova Manager");
  EXPECT_EQ(main->page, "index.html");
  EXPECT_EQ(
      std::tie(main->width, main->height, main->min_width, main->min_height),
      std::make_tuple(1040, 760, 760, 560));
  EXPECT_EQ(std::make_tuple(main->background.r, main->background.g,
                            main->background.b, main->background.a),
            std::make_tuple(0x0b, 0x0b, 0x0d, 0xff));
  EXPECT_EQ(ctx.content_security_policy,
            "default-src 'self'; img-src 'self' data: https:; media-src 'self' "
            "https: http://127.0.0.1:*; style-src 'self' 'unsafe-inline'; "
            "font-src 'self'");
  EXPECT_TRUE(ctx.icon_png.empty());  // no logo in an empty page
}

// The third field of an EmbeddedFile is the unpacked size: "let a = 1;" is 10 bytes. The logo
// comes back unpacked in icon_png. page_file matches only the full path, so "/app" finds nothing.
TEST(ContextTest, TakesTheFilesHashesAndLogo) {
  std::string logo = "\x89PNG fake logo bytes";
  std::string packed = compress(logo);
  std::string packed_js = compress("let a = 1;");
  const EmbeddedFile files[] = {{"/app.js", packed_js, 10},
                                {"/logo.png", packed, logo.size()}};
  const std::string_view hashes[] = {"'sha256-abc='"};
  AppContext ctx = build_context(files, hashes);
  EXPECT_EQ(ctx.script_hash_sources, std::vector<std::string>{"'sha256-abc='"});
  EXPECT_EQ(ctx.icon_png, logo);
  ASSERT_NE(ctx.page_file("/app.js"), nullptr);
  EXPECT_EQ(ctx.page_file("/app"), nullptr);
  EXPECT_EQ(unpack_page_file(*ctx.page_file("/app.js")), "let a = 1;");
}

// The stream must yield exactly the recorded size. "hello" is 5 bytes, so a size of 4 or 6 gives
// nullopt, as does text that is not Brotli at all.
TEST(ContextTest, UnpackRefusesAWrongSizeOrBadStream) {
  std::string packed = compress("hello");
  EXPECT_EQ(unpack_page_file({"/a", packed, 4}), std::nullopt);
  EXPECT_EQ(unpack_page_file({"/a", packed, 6}), std::nullopt);
  EXPECT_EQ(unpack_page_file({"/a", "not brotli", 5}), std::nullopt);
  EXPECT_EQ(unpack_page_file({"/a", packed, 5}), "hello");
}

// Only exact lowercase names from the default set pass, and only for the "main" window showing the
// app's own page. "Events.listen" and "events.listen " with a trailing space are refused like any
// unknown name.
TEST(PermissionsTest, GrantsOnlyTheDefaultSetToMainAndOwnPage) {
  PermissionTable t = default_permissions();
  EXPECT_TRUE(t.allows("events.listen", "main", PageOrigin::kOwn));
  EXPECT_TRUE(t.allows("window.is_maximized", "main", PageOrigin::kOwn));
  EXPECT_FALSE(t.allows("events.listen", "main", PageOrigin::kRemote));
  EXPECT_FALSE(t.allows("events.listen", "other", PageOrigin::kOwn));
  for (const char* refused :
       {"dialog.message", "dialog.ask", "dialog.confirm", "dialog.open",
        "dialog.save", "window.set_size", "window.set_title", "window.close",
        "window.create", "webview.create", "app.show", "app.hide",
        "app.set_theme", "app.default_window_icon",
        "webview.clear_browsing_data", "Events.listen", "events.listen "}) {
    EXPECT_FALSE(t.allows(refused, "main", PageOrigin::kOwn)) << refused;
  }
}

// An extension not in the table falls back to application/octet-stream, as "/x.bin" shows.
TEST(PageMimeTypeTest, ByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/app.js", "text/javascript"},
      {"/style.css", "text/css"},
      {"/logo.png", "image/png"},
      {"/fonts/Inter-Bold.ttf", "font/ttf"},
      {"/fonts/OFL.txt", "text/plain"},
      {"/x.bin", "application/octet-stream"},
  };
  for (auto [path, mime] : cases) EXPECT_EQ(page_mime_type(path), mime) << path;
}

}  // namespace
}  // namespace kv
