/*
 * Reads with pread on the stream's descriptor, so neither the stdio buffer nor its position is
 * used or moved, and gets the size with fstat.
 */
#include "core/read_at.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/os_error.h"

namespace kv {

Result<size_t> read_at(FILE* file, uint64_t offset, std::span<char> out) {
  const int fd = fileno(file);
  size_t got = 0;
  // Loops because pread may return fewer bytes than asked; a return of 0 means end of file, the
  // only case that gives a short count.
  while (got < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + got, out.size() - got,
                              static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(os_error_text(errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

Result<uint64_t> file_size(FILE* file) {
  struct stat st;
  if (::fstat(fileno(file), &st) != 0) return Fail(os_error_text(errno));
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace kv
