// Reading the small files of an installed pack (pack.json, the cover)
// whole, with a bound on what is held in memory.
#ifndef KESTROVA_PACKS_SMALL_FILE_H_
#define KESTROVA_PACKS_SMALL_FILE_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kv {

// The bytes of the regular file at `path` (links followed), or nullopt when
// it is not a regular file, can't be opened or read, or holds more than
// `limit` bytes. A FIFO, a device or a folder in its place is never read
// and never blocks the call; at most `limit` + 1 bytes are read, even from
// a file that grows meanwhile.
std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                           uint64_t limit);

}  // namespace kv

#endif  // KESTROVA_PACKS_SMALL_FILE_H_
