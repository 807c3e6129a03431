/*
 * Provides the POSIX stdio helpers: fopen with close-on-exec, ftello and fseeko for positions, and
 * pread loops that leave the stream's buffer and position alone.
 */
#include "core/stdio_file.h"

#include <unistd.h>

#include <cerrno>

#include "core/os_error.h"

namespace kv {

StdioFile open_stdio_file(const std::filesystem::path& path,
                          FileAccess access) {
  // "e": close-on-exec.
  const char* mode = access == FileAccess::kRead ? "rbe" : "wbe";
  return StdioFile(std::fopen(path.c_str(), mode));
}

int64_t stdio_tell(FILE* file) { return ftello(file); }

bool stdio_seek(FILE* file, int64_t offset, SeekFrom from) {
  // There are only two origins, so any value of from other than kStart means the end.
  return fseeko(file, static_cast<off_t>(offset),
                from == SeekFrom::kStart ? SEEK_SET : SEEK_END) == 0;
}

Result<size_t> read_file_at(FILE* file, uint64_t offset,
                            std::span<unsigned char> out) {
  const int fd = fileno(file);
  size_t done = 0;
  while (done < out.size()) {
    // Adding done to offset makes each call after a short read start at the next unread byte.
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done,
                              static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(os_error_text(errno));
    }
    // A return of 0 is end of file, so the count can be short only when the file ends.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// This reads errno, so it must run before anything else that could change errno.
std::string open_error_text() { return os_error_text(errno); }

void use_binary_standard_streams() {}

}  // namespace kv
