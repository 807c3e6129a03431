/*
 * Builds the fixed application context from the page table and the hash sources that the build
 * packed in, and answers the lookups the shell makes against it. The window and page-file lookups
 * scan their lists in order. Page files stay Brotli-compressed until unpack_page_file expands one
 * into a buffer of its recorded size. page_mime_type chooses a served type from a path's ending
 * alone.
 */
#include "context/context.h"

#include <brotli/decode.h>

#include <algorithm>

namespace kv {

// A linear scan; when labels repeat, the first window with the label wins.
const WindowConfig* AppContext::window(std::string_view label) const {
  for (const WindowConfig& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

const EmbeddedFile* AppContext::page_file(std::string_view path) const {
  for (const EmbeddedFile& f : page_files)
    if (f.path == path) return &f;
  return nullptr;
}

AppContext build_context(std::span<const EmbeddedFile> files,
                         std::span<const std::string_view> hash_sources) {
  AppContext ctx;
  ctx.identity = {
      .product_name = "Kestrova Manager",
      .version = "0.1.0",
      .identifier = "com.kestrova.manager",
      .description =
          "Kestrova Manager: installs the panel and the plug-in, and preset "
          "packs from files or the Kestrova store",
      .short_name = "kestrova-manager",
      .authors = {},
  };
  ctx.windows.push_back({
      .label = "main",
      .title = "Kestrova Manager",
      .page = "index.html",
      .width = 1040,
      .height = 760,
      .min_width = 760,
      .min_height = 560,
      .centred = true,
      .resizable = true,
      .background = {0x0b, 0x0b, 0x0d, 0xff},
  });
  // This has to come before the logo lookup below, which searches ctx.page_files. The span only
  // refers to the caller's table, so that table must outlive the context.
  ctx.page_files = files;
  ctx.content_security_policy =
      "default-src 'self'; img-src 'self' data: https:; media-src 'self' "
      "https: http://127.0.0.1:*; style-src 'self' 'unsafe-inline'; "
      "font-src 'self'";
  for (std::string_view h : hash_sources)
    ctx.script_hash_sources.emplace_back(h);
  ctx.permissions = default_permissions();
  // A logo whose stream fails to unpack leaves icon_png empty, just as if the page had no logo.
  if (const EmbeddedFile* logo = ctx.page_file("/logo.png")) {
    if (std::optional<std::string> png = unpack_page_file(*logo))
      ctx.icon_png = std::move(*png);
  }
  return ctx;
}

std::optional<std::string> unpack_page_file(const EmbeddedFile& file) {
  // The buffer holds exactly the recorded size, and the decoder writes the number of bytes it
  // produced back into out_size.
  std::string out(file.size, '\0');
  size_t out_size = out.size();
  // One extra byte of room would be needed to tell a longer stream apart;
  // BROTLI_DECODER_RESULT_SUCCESS with a full buffer already means the stream
  // ended exactly there.
  BrotliDecoderResult r = BrotliDecoderDecompress(
      file.brotli.size(), reinterpret_cast<const uint8_t*>(file.brotli.data()),
      &out_size, reinterpret_cast<uint8_t*>(out.data()));
  // A stream that ends early still reports success: with a recorded size of 100 and a stream of 90
  // bytes, out_size comes back as 90 and the file is refused.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != file.size)
    return std::nullopt;
  return out;
}

std::string_view page_mime_type(std::string_view path) {
  struct Type {
    std::string_view ext, mime;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},    {".js", "text/javascript"},
      {".css", "text/css"},      {".png", "image/png"},
      {".svg", "image/svg+xml"}, {".ttf", "font/ttf"},
      {".woff2", "font/woff2"},  {".json", "application/json"},
      {".txt", "text/plain"},    {".ico", "image/x-icon"},
  };
  // The first matching ending wins, and the match is case-sensitive: "/a.min.js" gives
  // text/javascript, while "/A.PNG" falls through to octet-stream.
  for (const Type& t : kTypes)
    if (path.ends_with(t.ext)) return t.mime;
  return "application/octet-stream";
}

}  // namespace kv
