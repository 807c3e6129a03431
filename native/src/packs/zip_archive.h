// A read-only view of a ZIP archive, on libzip, in the terms the pack
// reader and the installer need: entries by index in central-directory
// order, their decoded names, and streaming readers of their data whose
// failures read as short texts.
#ifndef KESTROVA_PACKS_ZIP_ARCHIVE_H_
#define KESTROVA_PACKS_ZIP_ARCHIVE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

struct zip;
struct zip_file;

namespace kv {

// What the central directory says about one entry.
struct ZipEntry {
  // The name as UTF-8: UTF-8 when the entry's flag bit 11 is set, else
  // decoded from code page 437.
  std::string name;
  uint64_t size = 0;  // uncompressed, as recorded
  uint16_t method = 0;
  bool encrypted = false;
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

  // Fills the start of `buffer`; 0 means the data has ended. Never gives
  // more bytes in all than the size the central directory records: data
  // that goes on past it fails the read that reaches past it, so whatever
  // the data inflates to, a reader writes at most the recorded size.
  // Failures: "Invalid checksum", "corrupt deflate stream", "incomplete
  // deflate stream", "entry is larger than its recorded size", "i/o error:
  // {}" (a read failure of the archive's file), or libzip's own text for
  // anything else.
  Result<size_t> read(std::span<char> buffer);

 private:
  friend class ZipArchive;
  ZipEntryReader(zip_file* file, const ZipEntry& entry);
  zip_file* file_;
  uint16_t method_;
  uint64_t recorded_size_;
  uint64_t produced_ = 0;
};

// An archive opened over an open file, which it keeps open until dropped.
class ZipArchive {
 public:
  // Opens the archive in the regular file at `path` (open_pack_stream):
  // finds the end record (ZIP64 too), reads the whole central directory
  // and every entry's local header. The file is opened for reading only;
  // other programs may go on using it.
  //
  // An archive that libzip reads but whose own records contradict each
  // other is refused as kDamaged: entries whose local headers and data
  // overlap one another or the central directory (an archive of a few
  // kilobytes would otherwise unpack to gigabytes), a local header missing
  // where its record says, or no central directory that agrees with
  // libzip's.
  struct OpenError {
    // The file can't be opened; it is no regular file; it holds no
    // archive; the archive is damaged.
    enum Kind { kFile, kNotFile, kArchive, kDamaged } kind;
    // The system's text for kFile, libzip's for kArchive; for kDamaged what
    // is wrong: "its data overlaps another entry's", "its data overlaps the
    // archive's directory", "its local header is damaged" (with `entry`),
    // "its directory is inconsistent" or "i/o error: {system's text}".
    std::string text;
    // kDamaged: the name of the entry at fault (the later one by offset of
    // two that overlap), when one is.
    std::optional<std::string> entry;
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
  // archive: {}" for a damaged header, "i/o error: {}" for a read failure.
  Result<ZipEntryReader> open_entry(uint64_t index) const;

  // Whether open_entry(index) opens the entry as far as the archive tells
  // without reading more: it is not encrypted and stored or deflated. (Its
  // local header was found in place when the archive was opened.) Only a
  // read failure or a file changed since can make open_entry fail then.
  bool can_open(uint64_t index) const;

 private:
  ZipArchive(zip* archive, std::vector<ZipEntry> entries);
  zip* archive_;
  std::vector<ZipEntry> entries_;
};

}  // namespace kv

#endif  // KESTROVA_PACKS_ZIP_ARCHIVE_H_
