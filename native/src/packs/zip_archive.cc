#include "packs/zip_archive.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "core/fault.h"
#include "core/path_text.h"
#include "core/read_at.h"
#include "core/stdio_file.h"
#include "core/text.h"

namespace kv {

// The file, its size when it was opened, and the block of it that the last
// local-header read brought in.
class ZipFile {
 public:
  ZipFile(StdioFile file, uint64_t size)
      : file_(std::move(file)), size_(size) {}

  FILE* get() const { return file_.get(); }
  uint64_t size() const { return size_; }

  // Up to `n` bytes at `offset` (fewer where the file ends), from the kept
  // block when it holds them, else from a fresh block read there.
  Result<std::string_view> peek(uint64_t offset, size_t n) {
    if (offset < block_start_ || offset + n > block_start_ + block_.size()) {
      block_.resize(std::max(n, kBlock));
      auto got = read_at(file_.get(), offset, block_);
      if (!got) {
        block_.clear();
        return Fail(got.error());
      }
      block_.resize(*got);
      block_start_ = offset;
    }
    const size_t at = static_cast<size_t>(offset - block_start_);
    return std::string_view(block_).substr(at, n);
  }

 private:
  // Local headers of small entries lie close together: one block serves
  // many, while the headers of large entries cost one small read each.
  static constexpr size_t kBlock = 8 * 1024;

  StdioFile file_;
  uint64_t size_;
  std::string block_;
  uint64_t block_start_ = 0;
};

namespace {

constexpr uint32_t kLocalHeaderSig = 0x04034b50;
constexpr uint32_t kCentralHeaderSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kEnd64LocatorSig = 0x07064b50;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kEnd64Size = 56;
constexpr size_t kEnd64LocatorSize = 20;
constexpr uint16_t kZip64Field = 0x0001;
constexpr uint16_t kUnicodePathField = 0x7075;
constexpr uint16_t kFlagEncrypted = 1 << 0;
constexpr uint16_t kFlagUtf8 = 1 << 11;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
// Compressed bytes read per step of a deflated entry.
constexpr size_t kInputBuffer = 64 * 1024;
// Central-directory bytes read per step.
constexpr size_t kDirectoryBlock = 256 * 1024;

const char kBadHeader[] = "invalid Zip archive: Invalid local file header";

uint16_t le16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) |
                               static_cast<uint8_t>(b[at + 1]) << 8);
}

uint32_t le32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(le16(b, at)) |
         static_cast<uint32_t>(le16(b, at + 2)) << 16;
}

uint64_t le64(std::string_view b, size_t at) {
  return static_cast<uint64_t>(le32(b, at)) |
         static_cast<uint64_t>(le32(b, at + 4)) << 32;
}

// Code page 437's upper half, as Unicode.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA,
    0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6,
    0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC,
    0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC,
    0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B,
    0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568,
    0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518,
    0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2,
    0x25A0, 0x00A0};

std::string cp437_to_utf8(std::string_view raw) {
  std::string out;
  out.reserve(raw.size() * 2);
  for (char c : raw) {
    const uint8_t b = static_cast<uint8_t>(c);
    if (b < 0x80) {
      out += c;
      continue;
    }
    const char16_t u = kCp437High[b - 0x80];
    if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
  return out;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

uint32_t crc_of(std::string_view bytes) {
  return static_cast<uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()),
              static_cast<uInt>(bytes.size())));
}

// Extra fields: a 16-bit id and a 16-bit length before each field's data.
// True when the fields fill `extra` without running past its end (a few
// bytes too short to hold a field may trail).
bool extra_fields_fit(std::string_view extra) {
  size_t at = 0;
  while (at + 4 <= extra.size()) {
    at += 4 + le16(extra, at + 2);
    if (at > extra.size()) return false;
  }
  return true;
}

// The data of the first extra field `id` in `extra`, which fits.
std::optional<std::string_view> find_extra_field(std::string_view extra,
                                                 uint16_t id) {
  size_t at = 0;
  while (at + 4 <= extra.size()) {
    const uint16_t len = le16(extra, at + 2);
    if (le16(extra, at) == id) return extra.substr(at + 4, len);
    at += 4 + len;
  }
  return std::nullopt;
}

using OpenError = ZipArchive::OpenError;

tl::unexpected<OpenError> damaged(std::string text) {
  return tl::unexpected(OpenError{OpenError::kArchive, std::move(text)});
}

// Reads a byte range of the file front to back, a block at a time.
class SequentialReader {
 public:
  SequentialReader(FILE* file, uint64_t start, uint64_t end)
      : file_(file), next_(start), end_(end) {}

  // The next `n` bytes, valid until the next call; nullopt when the range
  // holds fewer, or the read fails (then `error` says why).
  std::optional<std::string_view> take(size_t n) {
    if (buffer_.size() - used_ < n) {
      if (end_ - next_ < n - (buffer_.size() - used_)) return std::nullopt;
      buffer_.erase(0, used_);
      used_ = 0;
      const size_t have = buffer_.size();
      const uint64_t want =
          std::min<uint64_t>(end_ - next_, std::max(kDirectoryBlock, n - have));
      buffer_.resize(have + static_cast<size_t>(want));
      auto got = read_at(file_, next_, std::span<char>(buffer_).subspan(have));
      if (!got || *got != want) {
        error = got ? "unexpected end of file" : got.error();
        return std::nullopt;
      }
      next_ += want;
    }
    std::string_view out = std::string_view(buffer_).substr(used_, n);
    used_ += n;
    return out;
  }

  std::string error;

 private:
  FILE* file_;
  uint64_t next_;
  uint64_t end_;
  std::string buffer_;
  size_t used_ = 0;
};

// Where the central directory lies, from the end records.
struct Directory {
  uint64_t entries = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
};

tl::expected<Directory, OpenError> read_end_records(FILE* file,
                                                    uint64_t file_size) {
  if (file_size < kEndSize) return damaged("Not a zip archive");
  // The end record and its comment of up to 65,535 bytes, and room for the
  // ZIP64 locator before it.
  const uint64_t tail_len =
      std::min<uint64_t>(file_size, kEndSize + 0xFFFF + kEnd64LocatorSize);
  const uint64_t tail_start = file_size - tail_len;
  std::string tail(static_cast<size_t>(tail_len), '\0');
  auto got = read_at(file, tail_start, tail);
  if (!got) return damaged(got.error());
  if (*got != tail.size()) return damaged("unexpected end of file");

  // The last end record whose comment fits in the file.
  size_t at = tail.size() - kEndSize + 1;
  for (;;) {
    if (at == 0) return damaged("Not a zip archive");
    --at;
    if (le32(tail, at) != kEndSig) continue;
    if (at + kEndSize + le16(tail, at + 20) <= tail.size()) break;
  }
  const uint64_t end_offset = tail_start + at;
  Directory dir;
  uint32_t disk = le16(tail, at + 4);
  uint32_t directory_disk = le16(tail, at + 6);
  uint64_t entries_here = le16(tail, at + 8);
  dir.entries = le16(tail, at + 10);
  dir.size = le32(tail, at + 12);
  dir.offset = le32(tail, at + 16);
  uint64_t limit = end_offset;  // the directory ends before this

  if (at >= kEnd64LocatorSize &&
      le32(tail, at - kEnd64LocatorSize) == kEnd64LocatorSig) {
    const size_t loc = at - kEnd64LocatorSize;
    const uint64_t end64_offset = le64(tail, loc + 8);
    if (le32(tail, loc + 16) > 1)
      return damaged("Multi-disk zip archives not supported");
    if (end64_offset > end_offset - kEnd64LocatorSize ||
        end_offset - kEnd64LocatorSize - end64_offset < kEnd64Size) {
      return damaged("Zip archive inconsistent");
    }
    std::string end64(kEnd64Size, '\0');
    auto read64 = read_at(file, end64_offset, end64);
    if (!read64) return damaged(read64.error());
    if (*read64 != end64.size() || le32(end64, 0) != kEnd64Sig) {
      return damaged("Zip archive inconsistent");
    }
    disk = le32(end64, 16);
    directory_disk = le32(end64, 20);
    entries_here = le64(end64, 24);
    dir.entries = le64(end64, 32);
    dir.size = le64(end64, 40);
    dir.offset = le64(end64, 48);
    limit = end64_offset;
  }
  if (disk != 0 || directory_disk != 0 || entries_here != dir.entries) {
    return damaged("Multi-disk zip archives not supported");
  }
  if (dir.offset > limit || dir.size > limit - dir.offset ||
      dir.entries > dir.size / kCentralHeaderSize) {
    return damaged("Zip archive inconsistent");
  }
  return dir;
}

// One central-directory record, from its fixed part and its three
// variable parts.
tl::expected<ZipEntry, OpenError> parse_entry(std::string_view fixed,
                                              std::string_view raw_name,
                                              std::string_view extra) {
  const uint16_t flags = le16(fixed, 8);
  ZipEntry e;
  e.method = le16(fixed, 10);
  e.encrypted = (flags & kFlagEncrypted) != 0;
  e.crc32 = le32(fixed, 16);
  e.compressed_size = le32(fixed, 20);
  e.size = le32(fixed, 24);
  e.local_header_offset = le32(fixed, 42);
  const uint16_t start_disk = le16(fixed, 34);
  if (!extra_fields_fit(extra)) {
    return damaged("Zip archive inconsistent");
  }

  // ZIP64 values stand in, in this order, for the fields that are full.
  constexpr uint32_t kFull = 0xFFFFFFFF;
  const bool big_size = e.size == kFull;
  const bool big_compressed = e.compressed_size == kFull;
  const bool big_offset = e.local_header_offset == kFull;
  if (big_size || big_compressed || big_offset || start_disk == 0xFFFF) {
    std::string_view z64 =
        find_extra_field(extra, kZip64Field).value_or(std::string_view());
    size_t at = 0;
    auto next = [&](uint64_t& field) {
      if (at + 8 > z64.size()) return false;
      field = le64(z64, at);
      at += 8;
      return true;
    };
    if ((big_size && !next(e.size)) ||
        (big_compressed && !next(e.compressed_size)) ||
        (big_offset && !next(e.local_header_offset))) {
      return damaged("Zip archive inconsistent");
    }
  }

  std::string name(raw_name);
  std::replace(name.begin(), name.end(), '\0', ' ');
  if (flags & kFlagUtf8) {
    if (!is_valid_utf8(name)) return damaged("Zip archive inconsistent");
  }
  // Info-ZIP's Unicode path: version 1, the CRC-32 of the plain name, then
  // the name in UTF-8.
  std::optional<std::string_view> unicode =
      find_extra_field(extra, kUnicodePathField);
  if (unicode && unicode->size() >= 5 && (*unicode)[0] == 1 &&
      le32(*unicode, 1) == crc_of(name) && is_valid_utf8(unicode->substr(5))) {
    e.name = std::string(unicode->substr(5));
  } else if ((flags & kFlagUtf8) || is_ascii(name)) {
    e.name = std::move(name);
  } else {
    e.name = cp437_to_utf8(name);
  }
  return e;
}

}  // namespace

bool ZipEntry::is_directory() const {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

ZipEntryReader::ZipEntryReader(std::shared_ptr<ZipFile> file,
                               const ZipEntry& entry, uint64_t data_offset)
    : file_(std::move(file)),
      method_(entry.method),
      recorded_size_(entry.size),
      recorded_crc_(entry.crc32),
      next_offset_(data_offset),
      compressed_left_(entry.compressed_size) {}

ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;

ZipEntryReader::~ZipEntryReader() {
  if (inflater_) inflateEnd(inflater_.get());
}

Result<size_t> ZipEntryReader::read(std::span<char> buffer) {
  KV_CHECK(file_ != nullptr);
  if (ended_) return size_t{0};
  if (buffer.empty()) return size_t{0};
  Result<size_t> n =
      method_ == kStored ? read_stored(buffer) : read_deflated(buffer);
  if (!n) return n;
  if (*n == 0) return finish();
  crc_ = static_cast<uint32_t>(
      ::crc32(crc_, reinterpret_cast<const Bytef*>(buffer.data()),
              static_cast<uInt>(*n)));
  produced_ += *n;
  return n;
}

Result<size_t> ZipEntryReader::finish() {
  ended_ = true;
  if (crc_ == recorded_crc_) return size_t{0};
  // When the compressed data runs out before the deflate stream ends, the
  // stream may still look whole to zlib only up to there; the recorded
  // size tells the two apart.
  if (method_ == kDeflated && produced_ < recorded_size_) {
    return Fail("incomplete deflate stream");
  }
  return Fail("Invalid checksum");
}

Result<size_t> ZipEntryReader::read_stored(std::span<char> buffer) {
  const size_t want =
      static_cast<size_t>(std::min<uint64_t>(buffer.size(), compressed_left_));
  if (want == 0) return size_t{0};
  auto got = read_at(file_->get(), next_offset_, buffer.first(want));
  if (!got) return Fail("i/o error: " + got.error());
  if (*got != want) return Fail("i/o error: unexpected end of file");
  next_offset_ += want;
  compressed_left_ -= want;
  return want;
}

Result<size_t> ZipEntryReader::read_deflated(std::span<char> buffer) {
  if (!inflater_) {
    inflater_ = std::make_unique<z_stream_s>();
    z_stream_s& z = *inflater_;
    std::memset(&z, 0, sizeof z);
    // Negative window bits: raw deflate data, no zlib header.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
      inflater_.reset();
      return Fail("out of memory");
    }
    input_ = std::make_unique<char[]>(kInputBuffer);
  }
  z_stream_s& z = *inflater_;
  z.next_out = reinterpret_cast<Bytef*>(buffer.data());
  z.avail_out = static_cast<uInt>(
      std::min<size_t>(buffer.size(), std::numeric_limits<uInt>::max()));
  for (;;) {
    if (z.avail_in == 0 && compressed_left_ > 0) {
      const size_t want = static_cast<size_t>(
          std::min<uint64_t>(kInputBuffer, compressed_left_));
      auto got = read_at(file_->get(), next_offset_,
                         std::span<char>(input_.get(), want));
      if (!got) return Fail("i/o error: " + got.error());
      if (*got != want) return Fail("i/o error: unexpected end of file");
      next_offset_ += want;
      compressed_left_ -= want;
      z.next_in = reinterpret_cast<Bytef*>(input_.get());
      z.avail_in = static_cast<uInt>(want);
    }
    const uInt before = z.avail_out;
    const int rc = inflate(&z, Z_NO_FLUSH);
    const size_t made = before - z.avail_out;
    switch (rc) {
      case Z_STREAM_END:
        compressed_left_ = 0;
        z.avail_in = 0;
        if (made > 0) return made;
        return size_t{0};
      case Z_OK:
        if (made > 0) return made;
        continue;
      case Z_BUF_ERROR:
        if (made > 0) return made;
        // No progress: the input ran out before the stream ended.
        if (z.avail_in == 0 && compressed_left_ == 0)
          return Fail("incomplete deflate stream");
        return Fail("corrupt deflate stream");
      case Z_MEM_ERROR:
        return Fail("out of memory");
      default:  // Z_DATA_ERROR, Z_NEED_DICT, Z_STREAM_ERROR
        return Fail("corrupt deflate stream");
    }
  }
}

ZipArchive::ZipArchive(std::shared_ptr<ZipFile> file,
                       std::vector<ZipEntry> entries)
    : file_(std::move(file)), entries_(std::move(entries)) {}

ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

tl::expected<ZipArchive, ZipArchive::OpenError> ZipArchive::open(
    const std::string& path) {
  StdioFile file = open_stdio_file(path_from_utf8(path), FileAccess::kRead);
  if (file == nullptr) {
    return tl::unexpected(OpenError{OpenError::kFile, open_error_text()});
  }
  auto size = file_size(file.get());
  if (!size) return damaged(size.error());
  auto dir = read_end_records(file.get(), *size);
  if (!dir) return tl::unexpected(dir.error());

  SequentialReader reader(file.get(), dir->offset, dir->offset + dir->size);
  std::vector<ZipEntry> entries;
  entries.reserve(static_cast<size_t>(dir->entries));
  for (uint64_t i = 0; i < dir->entries; ++i) {
    auto fixed = reader.take(kCentralHeaderSize);
    if (!fixed || le32(*fixed, 0) != kCentralHeaderSig) {
      return damaged(reader.error.empty() ? "Zip archive inconsistent"
                                          : reader.error);
    }
    const size_t name_len = le16(*fixed, 28);
    const size_t extra_len = le16(*fixed, 30);
    const size_t comment_len = le16(*fixed, 32);
    // The fixed part goes stale with the next take: copy what is needed.
    const std::string header(*fixed);
    auto rest = reader.take(name_len + extra_len + comment_len);
    if (!rest) {
      return damaged(reader.error.empty() ? "Zip archive inconsistent"
                                          : reader.error);
    }
    auto entry = parse_entry(header, rest->substr(0, name_len),
                             rest->substr(name_len, extra_len));
    if (!entry) return tl::unexpected(entry.error());
    entries.push_back(std::move(*entry));
  }
  return ZipArchive(std::make_shared<ZipFile>(std::move(file), *size),
                    std::move(entries));
}

Result<ZipEntryReader> ZipArchive::open_entry(uint64_t index) const {
  KV_CHECK(index < entries_.size());
  const ZipEntry& entry = entries_[index];
  if (entry.encrypted) {
    return Fail("unsupported Zip archive: Password required to decrypt file");
  }
  if (entry.method != kStored && entry.method != kDeflated) {
    return Fail("unsupported Zip archive: Compression method not supported");
  }
  auto header = file_->peek(entry.local_header_offset, kLocalHeaderSize);
  if (!header) return Fail("i/o error: " + header.error());
  if (header->size() < kLocalHeaderSize ||
      le32(*header, 0) != kLocalHeaderSig) {
    return Fail(kBadHeader);
  }
  const uint64_t data = entry.local_header_offset + kLocalHeaderSize +
                        le16(*header, 26) + le16(*header, 28);
  if (data > file_->size() || entry.compressed_size > file_->size() - data) {
    return Fail(kBadHeader);
  }
  return ZipEntryReader(file_, entry, data);
}

}  // namespace kv
