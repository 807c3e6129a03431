// The page's files as the build packs them into the program.
#ifndef KESTROVA_CONTEXT_EMBEDDED_PAGE_H_
#define KESTROVA_CONTEXT_EMBEDDED_PAGE_H_

#include <cstddef>
#include <span>
#include <string_view>

namespace kv {

// One file of the page folder, compressed with Brotli.
struct EmbeddedFile {
  std::string_view path;    // "/index.html", "/fonts/Inter-Bold.ttf"
  std::string_view brotli;  // the compressed bytes
  std::size_t size = 0;     // the size once decompressed
};

// The table made from ui/ when the program was built, sorted by path.
// Generated; never empty of entries that existed at build time.
std::span<const EmbeddedFile> embedded_page_files();

// The policy hash sources recorded for index.html ("'sha256-…'", quotes
// included): the digest of app.js, or none when the page had no app.js.
std::span<const std::string_view> embedded_hash_sources();

}  // namespace kv

#endif  // KESTROVA_CONTEXT_EMBEDDED_PAGE_H_
