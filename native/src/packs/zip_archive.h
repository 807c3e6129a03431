// A read-only view of a ZIP archive in the terms the pack reader and the
// installer need: entries by index in central-directory order, their
// decoded names, and streaming readers of their data (stored or deflated,
// inflated with zlib) whose failures read as short texts.
//
// Opening reads only the end records and the central directory; opening
// an entry reads only its local header, mostly from a small block read
// for its neighbours too, so that a pass that opens every entry of a
// large archive costs a few reads, not a few per entry.
#ifndef KESTROVA_PACKS_ZIP_ARCHIVE_H_
#define KESTROVA_PACKS_ZIP_ARCHIVE_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

struct z_stream_s;

namespace kv {

// The open pack file, shared by the archive and its entry readers.
class ZipFile;

// What the central directory says about one entry.
struct ZipEntry {
  // The name as UTF-8: UTF-8 when the entry's flag bit 11 is set, else
  // decoded from code page 437.
  std::string name;
  uint64_t size = 0;  // uncompressed, as recorded
  uint16_t method = 0;
  bool encrypted = false;  // general-purpose flag bit 0
  uint64_t compressed_size = 0;
  uint64_t local_header_offset = 0;
  uint32_t crc32 = 0;
  // The name ends with "/" or "\".
  bool is_directory() const;
};

// Reads one entry's uncompressed data. The CRC-32 of what was read is
// compared with the recorded one when the data ends; a mismatch makes that
// last read fail.
class ZipEntryReader {
 public:
  ZipEntryReader(ZipEntryReader&&) noexcept;
  ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
  ~ZipEntryReader();

  // Fills the start of `buffer`; 0 means the data has ended. Failures:
  // "Invalid checksum", "corrupt deflate stream", "incomplete deflate
  // stream", "out of memory", "i/o error: {}" (a read failure of the
  // archive's file, or "unexpected end of file" when it has shrunk).
  Result<size_t> read(std::span<char> buffer);

 private:
  friend class ZipArchive;
  ZipEntryReader(std::shared_ptr<ZipFile> file, const ZipEntry& entry,
                 uint64_t data_offset);
  Result<size_t> read_stored(std::span<char> buffer);
  Result<size_t> read_deflated(std::span<char> buffer);
  // The CRC-32 check once the data has ended.
  Result<size_t> finish();

  std::shared_ptr<ZipFile> file_;
  uint16_t method_;
  uint64_t recorded_size_;
  uint32_t recorded_crc_;
  uint64_t next_offset_;      // where the next compressed bytes lie
  uint64_t compressed_left_;  // compressed bytes not read yet
  uint64_t produced_ = 0;
  uint32_t crc_ = 0;
  bool ended_ = false;
  // Made at the first read of a deflated entry.
  std::unique_ptr<z_stream_s> inflater_;
  std::unique_ptr<char[]> input_;
};

// An archive opened over an open file, which it keeps open until dropped.
class ZipArchive {
 public:
  // Opens the archive in the file at `path`: finds the end record (ZIP64
  // too) and reads the whole central directory. The file is opened for
  // reading only; other programs may go on using it. Names are decoded as
  // the ZIP specification says: UTF-8 with flag bit 11 (invalid UTF-8 is a
  // damaged archive) or from an Info-ZIP Unicode path field that matches
  // the name, else code page 437 unless the name is plain ASCII; a NUL in
  // a name reads as a space.
  struct OpenError {
    enum Kind { kFile, kArchive } kind;
    std::string text;  // the system's text for kFile, what is wrong else
  };
  static tl::expected<ZipArchive, OpenError> open(const std::string& path);

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  const std::vector<ZipEntry>& entries() const { return entries_; }

  // Opens entry `index` for reading; this reads its local header. Fails
  // with "unsupported Zip archive: Password required to decrypt file" for
  // an encrypted entry, "unsupported Zip archive: Compression method not
  // supported" for any method but stored (0) and deflate (8), "invalid Zip
  // archive: Invalid local file header" for a damaged header or data that
  // would lie beyond the file's end, "i/o error: {}" for a read failure.
  // One thread at a time: the archive keeps the last block it read.
  Result<ZipEntryReader> open_entry(uint64_t index) const;

 private:
  ZipArchive(std::shared_ptr<ZipFile> file, std::vector<ZipEntry> entries);
  std::shared_ptr<ZipFile> file_;
  std::vector<ZipEntry> entries_;
};

}  // namespace kv

#endif  // KESTROVA_PACKS_ZIP_ARCHIVE_H_
