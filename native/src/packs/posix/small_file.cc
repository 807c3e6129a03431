/*
 * Reads a whole regular file into a string under a size limit, checking the path before the open
 * and the open descriptor after it.
 */
#include "packs/small_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace kv {

std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                           uint64_t limit) {
  // Only a regular file is opened at all; O_NONBLOCK keeps a FIFO that
  // replaces it between the two looks from blocking the open.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  if (static_cast<uint64_t>(st.st_size) > limit) return std::nullopt;
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  // The file may have been replaced since the stat by path, so the opened one is judged anew.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) <= limit) {
    std::string bytes;
    bytes.reserve(static_cast<size_t>(st.st_size));
    char buffer[64 * 1024];
    for (;;) {
      // One byte past the limit is asked for so that growth shows: limit 10 with 10 bytes held
      // gives room 1, and any byte then read makes 11 > 10 and leaves out empty.
      const size_t room = static_cast<size_t>(
          std::min<uint64_t>(sizeof buffer, limit - bytes.size() + 1));
      const ssize_t n = ::read(fd, buffer, room);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        out = std::move(bytes);
        break;
      }
      if (bytes.size() + static_cast<size_t>(n) > limit) break;
      bytes.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

}  // namespace kv
