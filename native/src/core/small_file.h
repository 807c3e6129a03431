// Reading a small file that someone else writes, whole and with a bound.
#ifndef KESTROVA_CORE_SMALL_FILE_H_
#define KESTROVA_CORE_SMALL_FILE_H_

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/result.h"

namespace kv {

// The bytes of the regular file at `path` (a link to one is followed), when
// it holds at most `max_bytes`. Anything else fails: a missing or
// unreadable file, a folder, and every kind of file that is not a regular
// one (a FIFO, a device, a socket), which is never read and never waited
// for; a file that is, or grows while it is read, larger than `max_bytes`
// fails as well. So a hostile path costs at most `max_bytes` of memory and
// never blocks. Messages name the path ("Can't read {}: {}").
Result<std::string> read_small_file(const std::filesystem::path& path,
                                    size_t max_bytes);

}  // namespace kv

#endif  // KESTROVA_CORE_SMALL_FILE_H_
