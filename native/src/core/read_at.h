// Positioned reads of an open file; several threads may read one file at
// once. A file read this way is read only this way: on Windows each read
// also moves the file pointer, which stdio reads would then start from.
#ifndef KESTROVA_CORE_READ_AT_H_
#define KESTROVA_CORE_READ_AT_H_

#include <cstdint>
#include <cstdio>
#include <span>

#include "core/result.h"

namespace kv {

// Reads into `out` from byte `offset` of `file`; fewer bytes only where the
// file ends. Fails with the system's text for the error.
Result<size_t> read_at(FILE* file, uint64_t offset, std::span<char> out);

// The file's current size in bytes, or the system's text for the error.
Result<uint64_t> file_size(FILE* file);

}  // namespace kv

#endif  // KESTROVA_CORE_READ_AT_H_
