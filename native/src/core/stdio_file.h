// C stdio files opened by path (the path's own encoding, never the
// narrow code page), not inherited by child processes.
#ifndef KESTROVA_CORE_STDIO_FILE_H_
#define KESTROVA_CORE_STDIO_FILE_H_

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "core/result.h"

namespace kv {

enum class FileAccess { kRead, kWriteTruncate };

struct StdioFileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using StdioFile = std::unique_ptr<FILE, StdioFileCloser>;

// Opens `path` in binary mode: kRead for reading, kWriteTruncate creates or
// truncates it for writing. nullptr on failure, with errno set.
StdioFile open_stdio_file(const std::filesystem::path& path, FileAccess access);

// The system's text for why the last open_stdio_file of this thread
// failed: errno's on POSIX; on Windows the system's own error behind it
// ("The system cannot find the path specified. (os error 3)").
std::string open_error_text();

// The position of `file` in bytes from its start, or -1 with errno set.
// 64 bits wide on every platform: files may be larger than 2 GiB.
int64_t stdio_tell(FILE* file);

enum class SeekFrom { kStart, kEnd };

// Moves the position of `file` to `offset` bytes from its start or its
// end; false with errno set.
bool stdio_seek(FILE* file, int64_t offset, SeekFrom from);

// Reads up to `out.size()` bytes at `offset` of the file that `file`
// reads, from the system and not through the stream's buffer: a few bytes
// here and there cost no refill of the whole buffer each. Fewer bytes only
// where the file ends. On POSIX the stream is left untouched; on Windows
// the system's position of the file moves, so the stream must be sought
// (stdio_seek) before it is read again. Fails with the system's text.
Result<size_t> read_file_at(FILE* file, uint64_t offset,
                            std::span<unsigned char> out);

// Makes standard output and standard error byte streams: on Windows the C
// runtime would otherwise write every LF as CR LF. No-op on POSIX.
void use_binary_standard_streams();

}  // namespace kv

#endif  // KESTROVA_CORE_STDIO_FILE_H_
