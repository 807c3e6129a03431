// Where a ZIP archive's entries lie in its file. libzip reads each entry
// from the offset its central-directory record names but never tells that
// offset, so an archive whose records all point at one small deflated
// stream ("overlapping files") would unpack to many times its own size;
// this reads the archive's records itself to refuse that.
#ifndef KESTROVA_PACKS_ZIP_LAYOUT_H_
#define KESTROVA_PACKS_ZIP_LAYOUT_H_

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "core/result.h"

namespace kv {

// Why an archive's layout is refused.
struct ZipLayoutFault {
  enum Kind {
    // The entry's local header and data overlap another entry's; `entry`
    // is the later of the two by offset.
    kOverlapsEntry,
    // The entry's local header and data overlap the central directory or
    // the end records.
    kOverlapsDirectory,
    // There is no local header where the entry's record says.
    kLocalHeader,
    // No central directory of the file agrees with what libzip read.
    kDirectory,
    // Reading the file failed; `text` is the system's text.
    kRead,
  } kind;
  uint64_t entry = 0;  // index in central-directory order (the first three)
  std::string text;
};

// Checks the archive in `file` that libzip has opened: finds the end
// record as libzip does (ZIP64 too), walks the central directory, and reads
// every entry's local header to get its span, from the header to the end of
// its compressed data. Refuses spans that overlap each other or the
// directory and end records. `compressed_sizes` are libzip's compressed
// sizes of the entries in order; a directory whose records disagree with
// them is not the one libzip read, and when none agrees the archive is
// refused as kDirectory rather than passed unchecked. Reads the file under
// `file` past the stream's buffer and seeks the stream back to where it
// was, so that libzip, which owns it, reads on undisturbed. Costs about one
// small read per entry besides the walk of the directory; local headers
// that lie close together share one.
tl::expected<void, ZipLayoutFault> check_zip_layout(
    FILE* file, std::span<const uint64_t> compressed_sizes);

}  // namespace kv

#endif  // KESTROVA_PACKS_ZIP_LAYOUT_H_
