#include "core/output_file.h"

#include <errno.h>
#include <unistd.h>

#include <utility>

#include "core/os_error.h"

namespace kv {

OutputFile::OutputFile(OutputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    (void)close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

OutputFile::~OutputFile() { (void)close(); }

Result<void> OutputFile::write(std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t n =
        ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(os_error_text(errno));
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

Result<void> OutputFile::sync() {
  // The data and what reading it back needs (its size), not the times.
  if (::fdatasync(static_cast<int>(handle_)) != 0)
    return Fail(os_error_text(errno));
  return {};
}

Result<void> OutputFile::close() {
  const int fd = static_cast<int>(std::exchange(handle_, -1));
  // After EINTR the descriptor is gone all the same on Linux.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
    return Fail(os_error_text(errno));
  return {};
}

}  // namespace kv
