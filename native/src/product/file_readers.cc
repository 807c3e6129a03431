#include "product/file_readers.h"

#include <fstream>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/sha256.h"
#include "core/text.h"

namespace kv {
namespace {

constexpr size_t kDigestBuffer = 256 * 1024;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Opens only regular files: a FIFO or a device put in place of a release
// or version file would otherwise block the reader or never end. The
// stream is unbuffered, so the caller's buffer is the only one.
bool open_regular_file(const std::filesystem::path& path, std::ifstream& in) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  in.rdbuf()->pubsetbuf(nullptr, 0);
  in.open(path, std::ios::binary);
  return in.is_open();
}

// Reads up to `size` bytes; false on a read error (never retried).
bool read_chunk(std::ifstream& in, char* data, size_t size, size_t* got) {
  in.read(data, static_cast<std::streamsize>(size));
  *got = static_cast<size_t>(in.gcount());
  return !in.bad();
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in;
  if (!open_regular_file(path, in)) return std::nullopt;
  std::string bytes;
  char buf[64 * 1024];
  for (;;) {
    size_t n = 0;
    if (!read_chunk(in, buf, sizeof buf, &n)) return std::nullopt;
    if (n == 0) return bytes;
    bytes.append(buf, n);
  }
}

}  // namespace

std::optional<std::string> read_first_line(const std::filesystem::path& path) {
  std::optional<std::string> bytes = read_whole_file(path);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  std::string_view text = *bytes;
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(3);
  if (text.empty()) return std::nullopt;
  size_t lf = text.find('\n');
  if (lf != std::string_view::npos) {
    text = text.substr(0, lf);
    if (text.ends_with('\r')) text.remove_suffix(1);
  }
  std::string_view line = trim_white_space(text);
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

std::optional<Sha256Digest> file_sha256(const std::filesystem::path& path) {
  std::ifstream in;
  if (!open_regular_file(path, in)) return std::nullopt;
  Sha256 digest;
  std::vector<char> buffer(kDigestBuffer);
  for (;;) {
    size_t n = 0;
    if (!read_chunk(in, buffer.data(), buffer.size(), &n)) return std::nullopt;
    if (n == 0) break;
    digest.update(std::span<const char>(buffer.data(), n));
  }
  return digest.finish();
}

}  // namespace kv
