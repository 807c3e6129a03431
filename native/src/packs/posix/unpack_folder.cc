#include "packs/unpack_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "core/os_error.h"

namespace kv {
namespace {

Result<void> os_fail(int code) { return Fail(os_error_text(code)); }

}  // namespace

UnpackFile::UnpackFile(UnpackFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

UnpackFile::~UnpackFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> UnpackFile::write(std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

Result<void> UnpackFile::close() {
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return os_fail(errno);
  return {};
}

Result<UnpackFolder> UnpackFolder::open(const std::filesystem::path& dir) {
  const int fd =
      ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Fail(os_error_text(errno));
  return UnpackFolder(fd);
}

UnpackFolder::UnpackFolder(UnpackFolder&& other) noexcept
    : root_fd_(std::exchange(other.root_fd_, -1)),
      cached_pieces_(std::move(other.cached_pieces_)),
      cached_fd_(std::exchange(other.cached_fd_, -1)) {}

UnpackFolder::~UnpackFolder() {
  if (cached_fd_ >= 0) ::close(cached_fd_);
  if (root_fd_ >= 0) ::close(root_fd_);
}

Result<int> UnpackFolder::folder_fd(std::span<const std::string_view> pieces,
                                    bool create) {
  if (pieces.empty()) return root_fd_;
  if (cached_fd_ >= 0 &&
      std::equal(pieces.begin(), pieces.end(), cached_pieces_.begin(),
                 cached_pieces_.end())) {
    return cached_fd_;
  }
  int fd = root_fd_;
  for (std::string_view piece : pieces) {
    const std::string name(piece);
    if (create && ::mkdirat(fd, name.c_str(), 0777) != 0 && errno != EEXIST) {
      const int code = errno;
      if (fd != root_fd_) ::close(fd);
      return Fail(os_error_text(code));
    }
    // O_NOFOLLOW: a link where a folder should be is refused (ELOOP or
    // ENOTDIR), never entered.
    const int next = ::openat(fd, name.c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int code = errno;
    if (fd != root_fd_) ::close(fd);
    if (next < 0) return Fail(os_error_text(code));
    fd = next;
  }
  if (cached_fd_ >= 0) ::close(cached_fd_);
  cached_fd_ = fd;
  cached_pieces_.assign(pieces.begin(), pieces.end());
  return fd;
}

Result<void> UnpackFolder::make_folders(
    std::span<const std::string_view> pieces) {
  auto fd = folder_fd(pieces, true);
  if (!fd) return Fail(std::move(fd).error());
  return {};
}

Result<std::optional<UnpackFile>> UnpackFolder::create_file(
    std::span<const std::string_view> pieces) {
  if (pieces.empty()) return Fail(os_error_text(EISDIR));
  auto dir = folder_fd(pieces.first(pieces.size() - 1), false);
  if (!dir) return Fail(std::move(dir).error());
  const std::string name(pieces.back());
  const int fd =
      ::openat(*dir, name.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) return std::optional<UnpackFile>(UnpackFile(fd));
  if (errno != EEXIST) return Fail(os_error_text(errno));
  struct stat st;
  if (::fstatat(*dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(os_error_text(errno));
  }
  if (S_ISDIR(st.st_mode)) return Fail(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return Fail(os_error_text(EEXIST));
  return std::optional<UnpackFile>();
}

}  // namespace kv
