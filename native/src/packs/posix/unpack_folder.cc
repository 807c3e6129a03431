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
    : handle_(std::exchange(other.handle_, -1)) {}

UnpackFile::~UnpackFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<void> UnpackFile::write(std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t n =
        ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

Result<void> UnpackFile::close() {
  const int fd = static_cast<int>(std::exchange(handle_, -1));
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return os_fail(errno);
  return {};
}

struct UnpackFolder::State {
  explicit State(int fd) : root_fd(fd) {}
  ~State() {
    if (cached_fd >= 0) ::close(cached_fd);
    if (root_fd >= 0) ::close(root_fd);
  }

  // The open folder `pieces`, kept for the next call.
  Result<int> folder_fd(std::span<const std::string_view> pieces, bool create);

  int root_fd;
  std::vector<std::string> cached_pieces;
  int cached_fd = -1;
};

Result<UnpackFolder> UnpackFolder::open(const std::filesystem::path& dir) {
  const int fd =
      ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Fail(os_error_text(errno));
  return UnpackFolder(std::make_unique<State>(fd));
}

UnpackFolder::UnpackFolder(std::unique_ptr<State> state)
    : state_(std::move(state)) {}
UnpackFolder::UnpackFolder(UnpackFolder&& other) noexcept = default;
UnpackFolder::~UnpackFolder() = default;

Result<int> UnpackFolder::State::folder_fd(
    std::span<const std::string_view> pieces, bool create) {
  if (pieces.empty()) return root_fd;
  if (cached_fd >= 0 &&
      std::equal(pieces.begin(), pieces.end(), cached_pieces.begin(),
                 cached_pieces.end())) {
    return cached_fd;
  }
  int fd = root_fd;
  for (std::string_view piece : pieces) {
    const std::string name(piece);
    if (create && ::mkdirat(fd, name.c_str(), 0777) != 0 && errno != EEXIST) {
      const int code = errno;
      if (fd != root_fd) ::close(fd);
      return Fail(os_error_text(code));
    }
    // O_NOFOLLOW: a link where a folder should be is refused (ELOOP or
    // ENOTDIR), never entered.
    const int next = ::openat(fd, name.c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int code = errno;
    if (fd != root_fd) ::close(fd);
    if (next < 0) return Fail(os_error_text(code));
    fd = next;
  }
  if (cached_fd >= 0) ::close(cached_fd);
  cached_fd = fd;
  cached_pieces.assign(pieces.begin(), pieces.end());
  return fd;
}

Result<void> UnpackFolder::make_folders(
    std::span<const std::string_view> pieces) {
  auto fd = state_->folder_fd(pieces, true);
  if (!fd) return Fail(std::move(fd).error());
  return {};
}

Result<std::optional<UnpackFile>> UnpackFolder::create_file(
    std::span<const std::string_view> pieces) {
  if (pieces.empty()) return Fail(os_error_text(EISDIR));
  auto dir = state_->folder_fd(pieces.first(pieces.size() - 1), false);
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
