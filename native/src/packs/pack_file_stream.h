// Opening a pack file for the archive reader, which never waits on it.
#ifndef KESTROVA_PACKS_PACK_FILE_STREAM_H_
#define KESTROVA_PACKS_PACK_FILE_STREAM_H_

#include <filesystem>

#include "core/stdio_file.h"
#include "packs/zip_archive.h"

namespace kv {

// Opens the regular file at `path` (a link to one is followed) for
// reading; other programs may go on reading, writing and deleting it. A
// FIFO, a device, a socket or a folder is refused with OpenError::kNotFile
// without reading from it, and the open itself never waits (a FIFO without
// a writer would otherwise block it). Other failures are kFile with the
// system's error text.
tl::expected<StdioFile, ZipArchive::OpenError> open_pack_stream(
    const std::filesystem::path& path);

}  // namespace kv

#endif  // KESTROVA_PACKS_PACK_FILE_STREAM_H_
