/*
 * Opens a pack file as a stdio stream on POSIX and refuses anything that is not a regular file
 * before a single byte is read. Errors come back as ZipArchive::OpenError values: kFile carries
 * the system's error text, and kNotFile carries none.
 */
#include "packs/pack_file_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/os_error.h"

namespace kv {

tl::expected<StdioFile, ZipArchive::OpenError> open_pack_stream(
    const std::filesystem::path& path) {
  using OpenError = ZipArchive::OpenError;
  auto failed = [](OpenError::Kind kind, int code) {
    // A code of 0 gives empty text; kNotFile uses this.
    return tl::unexpected(OpenError{kind, code ? os_error_text(code) : ""});
  };
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for
  // one; it is refused below before anything is read from it.
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return failed(OpenError::kFile, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // errno is saved before close(), which may change it.
    const int code = errno;
    ::close(fd);
    return failed(OpenError::kFile, code);
  }
  // fstat on the open descriptor checks the very file that will be read, not whatever the path
  // names later.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return failed(OpenError::kNotFile, 0);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // O_NONBLOCK is cleared so that later reads of the regular file block normally.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int code = errno;
    ::close(fd);
    return failed(OpenError::kFile, code);
  }
  // On success the FILE owns the descriptor; on failure the descriptor is closed here.
  FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    const int code = errno;
    ::close(fd);
    return failed(OpenError::kFile, code);
  }
  return StdioFile(file);
}

}  // namespace kv
