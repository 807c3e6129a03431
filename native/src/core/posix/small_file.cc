#include "core/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "core/os_error.h"
#include "core/text.h"

namespace kv {
namespace {

// Closes the descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<std::string> read_small_file(const std::filesystem::path& path,
                                    size_t max_bytes) {
  const std::string prefix = "Can't read " + utf8_lossy(path.string()) + ": ";
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for
  // one; the descriptor is refused below before anything is read from it.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return Fail(prefix + os_error_text(errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Fail(prefix + os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return Fail(prefix + "not a regular file");
  if (static_cast<uintmax_t>(st.st_size) > max_bytes)
    return Fail(prefix + "larger than " + std::to_string(max_bytes) + " bytes");

  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t used = 0;
  for (;;) {
    // One byte beyond the bound tells a file that grew too large.
    if (used == bytes.size()) {
      if (used > max_bytes) break;
      bytes.resize(std::min(max_bytes + 1, std::max<size_t>(used * 2, 4096)));
    }
    ssize_t n = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(prefix + os_error_text(errno));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  if (used > max_bytes)
    return Fail(prefix + "larger than " + std::to_string(max_bytes) + " bytes");
  bytes.resize(used);
  return bytes;
}

}  // namespace kv
