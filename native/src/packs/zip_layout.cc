#include "packs/zip_layout.h"

#include <errno.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "core/os_error.h"
#include "core/stdio_file.h"

namespace kv {
namespace {

// The records' signatures, read as little-endian numbers.
constexpr uint32_t kLocalMagic = 0x04034b50;         // PK\3\4
constexpr uint32_t kCentralMagic = 0x02014b50;       // PK\1\2
constexpr uint32_t kEndMagic = 0x06054b50;           // PK\5\6
constexpr uint32_t kZip64LocatorMagic = 0x07064b50;  // PK\6\7
constexpr uint32_t kZip64EndMagic = 0x06064b50;      // PK\6\6

constexpr uint64_t kLocalSize = 30;
constexpr uint64_t kCentralSize = 46;
constexpr uint64_t kEndSize = 22;
constexpr uint64_t kLocatorSize = 20;
constexpr uint64_t kZip64EndSize = 56;
// libzip looks for the end record in this much of the file's end: the
// longest comment, the record, and room for a ZIP64 locator before it.
constexpr uint64_t kTailSize = 0xffff + kEndSize + kLocatorSize;
// libzip seeks with signed 64-bit offsets and refuses larger ones.
constexpr uint64_t kMaxOffset = std::numeric_limits<int64_t>::max();
constexpr uint16_t kZip64Field = 0x0001;

uint16_t le16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const unsigned char* p) {
  return le16(p) | (uint32_t{le16(p + 2)} << 16);
}
uint64_t le64(const unsigned char* p) {
  return le32(p) | (uint64_t{le32(p + 4)} << 32);
}

using Fault = tl::unexpected<ZipLayoutFault>;

Fault fault(ZipLayoutFault::Kind kind, uint64_t entry = 0) {
  return Fault(ZipLayoutFault{kind, entry, ""});
}

Fault read_fault(int code) {
  return Fault(ZipLayoutFault{ZipLayoutFault::kRead, 0,
                              os_error_text(code != 0 ? code : EIO)});
}

Fault read_fault(std::string text) {
  return Fault(ZipLayoutFault{ZipLayoutFault::kRead, 0, std::move(text)});
}

// Reads the file at offsets from its start, past the stream's buffer: in a
// large pack the local headers lie far apart, and refilling that buffer
// for each would read far more than they hold. Short reads go through a
// small block of this reader's own, so that records and headers that lie
// close together cost one read of the system. A read that runs into the
// file's end is no error: it says so, and the caller judges the record.
class FileBytes {
 public:
  FileBytes(FILE* file, uint64_t size) : file_(file), size_(size) {}
  uint64_t size() const { return size_; }

  // Fills `out` with the bytes at `offset`; false when the file ends first.
  tl::expected<bool, ZipLayoutFault> read_at(uint64_t offset,
                                             std::span<unsigned char> out) {
    next_ = offset;
    return read_on(out);
  }

  // Fills `out` with the bytes after those of the last read.
  tl::expected<bool, ZipLayoutFault> read_on(std::span<unsigned char> out) {
    const uint64_t offset = next_;
    if (offset > size_ || out.size() > size_ - offset) return false;
    next_ = offset + out.size();
    if (out.empty()) return true;
    if (out.size() > block_.size()) {
      auto got = read_file_at(file_, offset, out);
      if (!got) return read_fault(std::move(got).error());
      return *got == out.size();
    }
    if (offset < block_at_ || offset + out.size() > block_at_ + block_size_) {
      auto got = read_file_at(file_, offset, block_);
      if (!got) return read_fault(std::move(got).error());
      block_at_ = offset;
      block_size_ = *got;
      if (block_size_ < out.size()) return false;
    }
    std::memcpy(out.data(), block_.data() + (offset - block_at_), out.size());
    return true;
  }

 private:
  FILE* file_;
  uint64_t size_;
  uint64_t next_ = 0;
  std::array<unsigned char, 4096> block_;
  uint64_t block_at_ = 0;
  uint64_t block_size_ = 0;
};

struct Region {
  uint64_t start, end;
  bool overlaps(uint64_t s, uint64_t e) const { return s < end && start < e; }
};

// A central directory as an end record describes it.
struct Directory {
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t count = 0;  // as announced; see walk_directory
  bool zip64 = false;
  // The directory itself and the end records (with the comment).
  std::vector<Region> regions;
};

// What a central-directory record says about where its entry lies.
struct Record {
  uint64_t offset;
  uint64_t compressed_size;
};

// The directory that the end record at `at` in `tail` describes (`tail`
// holds the file's last bytes, from `tail_start`), accepted by libzip's
// rules or looser ones, never stricter: whatever directory libzip chose is
// among those this accepts. nullopt when it can't be one.
tl::expected<std::optional<Directory>, ZipLayoutFault> read_end_record(
    FileBytes& bytes, std::span<const unsigned char> tail, uint64_t tail_start,
    size_t at) {
  const unsigned char* end = tail.data() + at;
  const uint64_t end_at = tail_start + at;
  const uint16_t comment = le16(end + 20);
  if (comment > tail.size() - at - kEndSize) return std::nullopt;
  Directory dir;
  dir.regions.push_back({end_at, end_at + kEndSize + comment});
  // A ZIP64 locator right before the end record makes the ZIP64 record the
  // one that counts; the 32-bit fields are then not looked at.
  if (at >= kLocatorSize && le32(end - kLocatorSize) == kZip64LocatorMagic) {
    const unsigned char* locator = end - kLocatorSize;
    const uint64_t locator_at = end_at - kLocatorSize;
    // As libzip reads it: the disk of the ZIP64 record as two halves.
    uint32_t disks = le16(locator + 4);
    uint32_t record_disk = le16(locator + 6);
    const uint64_t record_at = le64(locator + 8);
    if (record_at > kMaxOffset || record_at + kZip64EndSize > locator_at) {
      return std::nullopt;
    }
    std::array<unsigned char, kZip64EndSize> record{};
    if (record_at >= tail_start) {
      std::memcpy(record.data(), tail.data() + (record_at - tail_start),
                  record.size());
    } else {
      auto got = bytes.read_at(record_at, record);
      if (!got) return tl::unexpected(std::move(got).error());
      if (!*got) return std::nullopt;
    }
    if (le32(record.data()) != kZip64EndMagic) return std::nullopt;
    if (disks == 0xffff) disks = le32(record.data() + 16);
    if (record_disk == 0xffff) record_disk = le32(record.data() + 20);
    if (disks != 0 || record_disk != 0) return std::nullopt;
    dir.count = le64(record.data() + 24);
    if (dir.count != le64(record.data() + 32)) return std::nullopt;
    dir.size = le64(record.data() + 40);
    dir.offset = le64(record.data() + 48);
    if (dir.offset > kMaxOffset || dir.offset + dir.size < dir.offset ||
        dir.offset + dir.size > tail_start + record_at ||
        dir.count > dir.size / kCentralSize) {
      return std::nullopt;
    }
    dir.zip64 = true;
    dir.regions.push_back({locator_at, locator_at + kLocatorSize});
    dir.regions.push_back({record_at, record_at + kZip64EndSize});
  } else {
    if (le32(end + 4) != 0) return std::nullopt;  // another disk
    dir.count = le16(end + 8);
    if (dir.count != le16(end + 10)) return std::nullopt;
    dir.size = le32(end + 12);
    dir.offset = le32(end + 16);
  }
  if (dir.offset + dir.size > end_at) return std::nullopt;
  dir.regions.push_back({dir.offset, dir.offset + dir.size});
  return dir;
}

// Reads the ZIP64 values of a record from its extra fields as libzip
// does: each value that the record gives as all ones comes, in order, from
// the first ZIP64 field. False when there is none or it doesn't fit.
bool read_zip64_values(std::span<const unsigned char> extra, uint64_t& size,
                       uint64_t& compressed, uint64_t& offset, uint32_t& disk) {
  size_t at = 0;
  while (extra.size() - at >= 4) {
    const uint16_t id = le16(&extra[at]);
    const uint16_t length = le16(&extra[at + 2]);
    at += 4;
    if (length > extra.size() - at) return false;
    if (id != kZip64Field) {
      at += length;
      continue;
    }
    const unsigned char* field = &extra[at];
    bool fits = true;
    size_t used = 0;
    auto take = [&](size_t width) -> uint64_t {
      if (!fits || length - used < width) {
        fits = false;
        return 0;
      }
      const uint64_t value =
          width == 8 ? le64(field + used) : le32(field + used);
      used += width;
      return value;
    };
    if (size == 0xffffffff) size = take(8);
    if (compressed == 0xffffffff) compressed = take(8);
    if (offset == 0xffffffff) offset = take(8);
    if (disk == 0xffff) disk = static_cast<uint32_t>(take(4));
    if (fits && used == length) return true;
    // Otherwise libzip takes a field of the full lengths when its values are
    // those that were taken.
    if (length != 24 && length != 28) return false;
    if (length == 28 && le32(field + 24) != disk) return false;
    return le64(field) == size && le64(field + 8) == compressed &&
           le64(field + 16) == offset;
  }
  return false;
}

// The records of `dir`, walked as libzip walks them; nullopt when they
// don't fill the directory exactly. Without ZIP64 the count may be the real
// one modulo 65,536, as some writers record it.
tl::expected<std::optional<std::vector<Record>>, ZipLayoutFault> walk_directory(
    FileBytes& bytes, const Directory& dir) {
  std::vector<Record> records;
  records.reserve(dir.count);
  std::array<unsigned char, kCentralSize> fixed{};
  std::vector<unsigned char> variable;
  uint64_t left = dir.size;
  uint64_t expected = dir.count;
  bool first = true;
  while (left > 0) {
    if (records.size() == expected) {
      if (dir.zip64 || left < kCentralSize) break;
      expected += 0x10000;
    }
    if (left < kCentralSize) return std::nullopt;
    auto got = first ? bytes.read_at(dir.offset, fixed) : bytes.read_on(fixed);
    first = false;
    if (!got) return tl::unexpected(std::move(got).error());
    if (!*got || le32(fixed.data()) != kCentralMagic) return std::nullopt;
    const uint16_t name_length = le16(&fixed[28]);
    const uint16_t extra_length = le16(&fixed[30]);
    const uint64_t length =
        uint64_t{name_length} + extra_length + le16(&fixed[32]);
    if (kCentralSize + length > left) return std::nullopt;
    variable.resize(length);
    got = bytes.read_on(variable);
    if (!got) return tl::unexpected(std::move(got).error());
    if (!*got) return std::nullopt;
    uint64_t size = le32(&fixed[24]);
    uint64_t compressed = le32(&fixed[20]);
    uint64_t offset = le32(&fixed[42]);
    uint32_t disk = le16(&fixed[34]);
    if ((size == 0xffffffff || compressed == 0xffffffff ||
         offset == 0xffffffff) &&
        !read_zip64_values(std::span<const unsigned char>(variable).subspan(
                               name_length, extra_length),
                           size, compressed, offset, disk)) {
      return std::nullopt;
    }
    if (offset > kMaxOffset) return std::nullopt;
    records.push_back({offset, compressed});
    left -= kCentralSize + length;
  }
  if (records.size() != expected || left > 0) return std::nullopt;
  return records;
}

bool agrees(const std::vector<Record>& records,
            std::span<const uint64_t> compressed_sizes) {
  if (records.size() != compressed_sizes.size()) return false;
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].compressed_size != compressed_sizes[i]) return false;
  }
  return true;
}

// Checks that the entries' spans overlap neither each other nor the
// directory's regions, going through them by offset: a span that starts
// before the previous one ends overlaps it.
tl::expected<void, ZipLayoutFault> check_spans(
    FileBytes& bytes, const std::vector<Record>& records,
    const std::vector<Region>& regions) {
  std::vector<uint64_t> order(records.size());
  for (uint64_t i = 0; i < order.size(); ++i) order[i] = i;
  // Of entries that share an offset the later one in the directory is the
  // one named.
  std::sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) {
    return records[a].offset != records[b].offset
               ? records[a].offset < records[b].offset
               : a < b;
  });
  auto in_directory = [&](uint64_t start, uint64_t end) {
    return std::any_of(regions.begin(), regions.end(),
                       [&](const Region& r) { return r.overlaps(start, end); });
  };
  std::array<unsigned char, kLocalSize> header{};
  uint64_t previous_end = 0;
  for (const uint64_t i : order) {
    const uint64_t start = records[i].offset;
    if (start < previous_end) return fault(ZipLayoutFault::kOverlapsEntry, i);
    if (in_directory(start, start + kLocalSize)) {
      return fault(ZipLayoutFault::kOverlapsDirectory, i);
    }
    auto got = bytes.read_at(start, header);
    if (!got) return tl::unexpected(std::move(got).error());
    if (!*got || le32(header.data()) != kLocalMagic) {
      return fault(ZipLayoutFault::kLocalHeader, i);
    }
    const uint64_t data =
        start + kLocalSize + le16(&header[26]) + le16(&header[28]);
    // Saturates: a span past every offset still overlaps what follows.
    const uint64_t end = records[i].compressed_size > UINT64_MAX - data
                             ? UINT64_MAX
                             : data + records[i].compressed_size;
    if (in_directory(start, end)) {
      return fault(ZipLayoutFault::kOverlapsDirectory, i);
    }
    previous_end = end;
  }
  return {};
}

tl::expected<void, ZipLayoutFault> check_layout(
    FileBytes& bytes, std::span<const uint64_t> compressed_sizes) {
  const uint64_t tail_size = std::min(bytes.size(), kTailSize);
  const uint64_t tail_start = bytes.size() - tail_size;
  std::vector<unsigned char> tail(tail_size);
  auto got = bytes.read_at(tail_start, tail);
  if (!got) return tl::unexpected(std::move(got).error());
  if (!*got) return fault(ZipLayoutFault::kDirectory);
  // Every end record that libzip might have taken is tried; each one whose
  // directory agrees with libzip's entries must pass. Ordinary archives
  // have exactly one.
  bool found = false;
  const size_t first = tail_size >= kTailSize ? kLocatorSize : 0;
  for (size_t at = first; at + kEndSize <= tail.size(); ++at) {
    if (le32(&tail[at]) != kEndMagic) continue;
    auto dir = read_end_record(bytes, tail, tail_start, at);
    if (!dir) return tl::unexpected(std::move(dir).error());
    if (!*dir) continue;
    auto records = walk_directory(bytes, **dir);
    if (!records) return tl::unexpected(std::move(records).error());
    if (!*records || !agrees(**records, compressed_sizes)) continue;
    found = true;
    if (auto spans = check_spans(bytes, **records, (*dir)->regions); !spans) {
      return spans;
    }
  }
  if (!found) return fault(ZipLayoutFault::kDirectory);
  return {};
}

}  // namespace

tl::expected<void, ZipLayoutFault> check_zip_layout(
    FILE* file, std::span<const uint64_t> compressed_sizes) {
  const int64_t position = stdio_tell(file);
  if (position < 0) return read_fault(errno);
  tl::expected<void, ZipLayoutFault> result;
  if (!stdio_seek(file, 0, SeekFrom::kEnd)) {
    result = read_fault(errno);
  } else if (const int64_t size = stdio_tell(file); size < 0) {
    result = read_fault(errno);
  } else {
    FileBytes bytes(file, static_cast<uint64_t>(size));
    result = check_layout(bytes, compressed_sizes);
  }
  if (!stdio_seek(file, position, SeekFrom::kStart) && result) {
    result = read_fault(errno);
  }
  return result;
}

}  // namespace kv
