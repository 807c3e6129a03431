/*
 * Turns a page folder into a C++ source at build time. pack_page_folder lists the folder and skips
 * any path with a component starting with ".". It sorts the regular files it keeps, then reads
 * each one and compresses it with a Brotli mode picked by extension, keeping the uncompressed
 * size. For /app.js it also records a SHA-256 hash source of the raw bytes. page_source then
 * renders that PackedPage as byte arrays plus a table and two accessor functions.
 */
#include "context/embed/page_embedder.h"

#include <brotli/encode.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/base64.h"
#include "core/sha256.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Opening failures and read errors both fail; an empty file gives an empty string.
Result<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("Can't read " + path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)),
                    std::istreambuf_iterator<char>());
  if (in.bad()) return Fail("Can't read " + path.string());
  return bytes;
}

Result<std::string> brotli_compress(std::string_view bytes,
                                    BrotliEncoderMode mode) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  if (out.empty()) out.resize(16);  // an empty input still needs a stream
  size_t out_size = out.size();
  if (!BrotliEncoderCompress(
          BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, bytes.size(),
          reinterpret_cast<const uint8_t*>(bytes.data()), &out_size,
          reinterpret_cast<uint8_t*>(out.data()))) {
    return Fail("Brotli could not compress the file");
  }
  // The buffer shrinks to the bytes that were actually written.
  out.resize(out_size);
  return out;
}

// The extension is compared case-sensitively, so ".woff2" and ".TTF" are compressed in generic
// mode.
BrotliEncoderMode mode_for(const fs::path& path) {
  std::string ext = path.extension().string();
  if (ext == ".ttf" || ext == ".otf" || ext == ".woff") return BROTLI_MODE_FONT;
  if (ext == ".html" || ext == ".css" || ext == ".js" || ext == ".txt" ||
      ext == ".svg" || ext == ".json")
    return BROTLI_MODE_TEXT;
  return BROTLI_MODE_GENERIC;
}

// Only components below the page folder are checked: "img/.cache/a.png" is hidden, but a dot in
// the folder's own path hides nothing.
bool hidden(const fs::path& relative) {
  for (const fs::path& part : relative)
    if (part.string().starts_with(".")) return true;
  return false;
}

// Bytes as C string literal pieces of at most 32 bytes per line.
void append_literal(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  // An empty input still yields a literal, so the generated declaration keeps an initializer.
  if (bytes.empty()) {
    out += "\"\"";
    return;
  }
  // Every byte is written as a two-digit \x escape, so the next character is always a backslash or
  // a quote, and no escape can run into the one after it. 70 bytes become pieces of 32, 32 and 6,
  // which the compiler joins.
  for (size_t i = 0; i < bytes.size(); i += 32) {
    out += "\n    \"";
    for (size_t j = i; j < std::min(bytes.size(), i + 32); ++j) {
      unsigned char c = static_cast<unsigned char>(bytes[j]);
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    out += '"';
  }
}

// A path as a C string literal; paths come from our own folder, but any
// byte is escaped safely all the same.
std::string literal_of(std::string_view text) {
  std::string out;
  append_literal(out, text);
  return out;
}

}  // namespace

std::string sha256_hash_source(std::string_view bytes) {
  const Sha256Digest digest = sha256_of(bytes);
  // The single quotes belong to the source text itself.
  std::string source = "'sha256-";
  append_base64(source,
                std::string_view(reinterpret_cast<const char*>(digest.data()),
                                 digest.size()));
  return source + "'";
}

Result<PackedPage> pack_page_folder(const fs::path& dir) {
  PackedPage page;
  std::error_code ec;
  // A missing folder, or an error while checking it, gives an empty page rather than a failure.
  if (!fs::is_directory(dir, ec)) return page;
  std::vector<fs::path> found;
  fs::recursive_directory_iterator it(dir, ec), end;
  if (ec) return Fail("Can't list " + dir.string() + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return Fail("Can't list " + dir.string() + ": " + ec.message());
    fs::path relative = it->path().lexically_relative(dir);
    if (hidden(relative)) continue;
    // An error from this check is cleared by the next increment(ec), so a file that can't be
    // queried is skipped without failing the build.
    if (fs::is_regular_file(it->path(), ec)) found.push_back(relative);
  }
  // Sorting by generic path, byte by byte, keeps the order and the kFileN numbering the same on
  // every platform and listing order.
  std::sort(found.begin(), found.end(),
            [](const fs::path& a, const fs::path& b) {
              return a.generic_string() < b.generic_string();
            });
  for (const fs::path& relative : found) {
    KV_ASSIGN_OR_RETURN(std::string bytes, read_whole(dir / relative));
    KV_ASSIGN_OR_RETURN(std::string packed,
                        brotli_compress(bytes, mode_for(relative)));
    // generic_string uses "/" on every platform: "fonts\Inter.ttf" on Windows becomes
    // "/fonts/Inter.ttf".
    std::string key = "/" + relative.generic_string();
    // Only the top-level app.js is hashed, and the hash covers its uncompressed bytes.
    if (key == "/app.js")
      page.hash_sources.push_back(sha256_hash_source(bytes));
    page.files.push_back({key, std::move(packed), bytes.size()});
  }
  return page;
}

std::string page_source(const PackedPage& page) {
  std::string out =
      "// Generated from the page folder when the program is built; do not "
      "edit.\n#include \"context/embedded_page.h\"\n\nnamespace kv {\n"
      "namespace {\n\n";
  for (size_t i = 0; i < page.files.size(); ++i) {
    out += "constexpr char kFile" + std::to_string(i) + "[] =";
    append_literal(out, page.files[i].brotli);
    out += ";\n\n";
  }
  out += "constexpr EmbeddedFile kFiles[] = {\n";
  for (size_t i = 0; i < page.files.size(); ++i) {
    const PackedFile& f = page.files[i];
    // The explicit length excludes the literal's trailing NUL and keeps any NUL bytes inside the
    // data.
    out += "    {std::string_view(" + literal_of(f.path) +
           "), std::string_view(kFile" + std::to_string(i) + ", " +
           std::to_string(f.brotli.size()) + "), " + std::to_string(f.size) +
           "},\n";
  }
  // The placeholder entry lies beyond the span, because the span's length comes from the real
  // count below.
  if (page.files.empty()) out += "    {},\n";  // no zero-length arrays
  out += "};\n\nconstexpr std::string_view kHashSources[] = {\n";
  for (const std::string& h : page.hash_sources)
    out += "    " + literal_of(h) + ",\n";
  if (page.hash_sources.empty()) out += "    {},\n";
  out += "};\n\n}  // namespace\n\n";
  out +=
      "std::span<const EmbeddedFile> embedded_page_files() {\n  return "
      "std::span<const EmbeddedFile>(kFiles, " +
      std::to_string(page.files.size()) + ");\n}\n\n";
  out +=
      "std::span<const std::string_view> embedded_hash_sources() {\n  "
      "return std::span<const std::string_view>(kHashSources, " +
      std::to_string(page.hash_sources.size()) + ");\n}\n\n";
  out += "}  // namespace kv\n";
  return out;
}

}  // namespace kv
