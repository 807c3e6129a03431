// Packs the page folder into a C++ source at build time: every file
// compressed with Brotli, plus the policy hash source of app.js.
#ifndef KESTROVA_CONTEXT_EMBED_PAGE_EMBEDDER_H_
#define KESTROVA_CONTEXT_EMBED_PAGE_EMBEDDER_H_

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kv {

struct PackedFile {
  std::string path;    // "/" followed by the path inside the folder
  std::string brotli;  // compressed bytes
  std::size_t size = 0;
};

struct PackedPage {
  std::vector<PackedFile> files;          // sorted by path
  std::vector<std::string> hash_sources;  // "'sha256-…'" of /app.js
};

// Every regular file under `dir` (links followed, names starting with "."
// skipped), compressed. A missing folder gives an empty page, and a missing
// app.js gives no hash source: the page may not exist yet. Fails only when
// a file can't be read or compressed.
Result<PackedPage> pack_page_folder(const std::filesystem::path& dir);

// "'sha256-" + base64(SHA-256(bytes)) + "'".
std::string sha256_hash_source(std::string_view bytes);

// The C++ source that defines embedded_page_files() and
// embedded_hash_sources() (context/embedded_page.h) for `page`.
std::string page_source(const PackedPage& page);

}  // namespace kv

#endif  // KESTROVA_CONTEXT_EMBED_PAGE_EMBEDDER_H_
