/*
 * Resolves each unpack path one piece at a time from the work folder's descriptor with mkdirat and
 * openat under O_NOFOLLOW. State keeps the root descriptor, which the HeldFolder owns, and the
 * last folder opened with its pieces, so that files of one folder reuse it. Under kEachFile each
 * folder is fsynced as it closes, and finish drops the cached folder and syncs the root.
 */
#include "packs/unpack_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/os_error.h"

namespace kv {
namespace {

tl::unexpected<std::string> os_fail(int code) {
  return Fail(os_error_text(code));
}

}  // namespace

struct UnpackFolder::State {
  State(int fd, FlushMethod method) : root_fd(fd), flush(method) {}
  // Only the cached folder is closed here; the root belongs to the HeldFolder, and a sync failure
  // is dropped.
  ~State() { (void)release(cached_fd); }

  // The open folder `pieces`, kept for the next call.
  Result<int> folder_fd(std::span<const std::string_view> pieces, bool create);

  // Closes `fd` (not the root), synced first when each folder is.
  Result<void> release(int fd) {
    // Skipping the root lets folder_fd's walk release its starting descriptor without closing the
    // work folder.
    if (fd < 0 || fd == root_fd) return {};
    const int code =
        flush == FlushMethod::kEachFile && ::fsync(fd) != 0 ? errno : 0;
    ::close(fd);
    if (code != 0) return os_fail(code);
    return {};
  }

  int root_fd;  // the root HeldFolder's
  FlushMethod flush;
  std::vector<std::string> cached_pieces;
  int cached_fd = -1;
};

UnpackFolder::UnpackFolder(const HeldFolder& root, FlushMethod flush)
    : state_(std::make_unique<State>(static_cast<int>(root.handle()), flush)) {}
UnpackFolder::UnpackFolder(UnpackFolder&& other) noexcept = default;
UnpackFolder::~UnpackFolder() = default;

Result<int> UnpackFolder::State::folder_fd(
    std::span<const std::string_view> pieces, bool create) {
  if (pieces.empty()) return root_fd;
  // A hit needs the same pieces in the same order.
  if (cached_fd >= 0 &&
      std::equal(pieces.begin(), pieces.end(), cached_pieces.begin(),
                 cached_pieces.end())) {
    return cached_fd;
  }
  int fd = root_fd;
  for (std::string_view piece : pieces) {
    const std::string name(piece);
    // An existing name is accepted here: the openat below refuses it unless it is a real folder.
    if (create && ::mkdirat(fd, name.c_str(), 0777) != 0 && errno != EEXIST) {
      const int code = errno;
      (void)release(fd);
      return os_fail(code);
    }
    // O_NOFOLLOW: a link where a folder should be is refused (ELOOP or
    // ENOTDIR), never entered.
    const int next = ::openat(fd, name.c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // errno is saved first, since release may fsync and close and so change it.
    const int code = errno;
    Result<void> released = release(fd);
    if (next < 0) return os_fail(code);
    if (!released) {
      ::close(next);
      return Fail(std::move(released).error());
    }
    fd = next;
  }
  // The new folder is cached before the old one is released, so a failing release still leaves it
  // owned and closed later.
  const int previous = std::exchange(cached_fd, fd);
  cached_pieces.assign(pieces.begin(), pieces.end());
  KV_TRY(release(previous));
  return fd;
}

Result<void> UnpackFolder::make_folders(
    std::span<const std::string_view> pieces) {
  KV_TRY(state_->folder_fd(pieces, true));
  return {};
}

Result<std::optional<OutputFile>> UnpackFolder::create_file(
    std::span<const std::string_view> pieces) {
  if (pieces.empty()) return os_fail(EISDIR);
  KV_ASSIGN_OR_RETURN(
      int dir, state_->folder_fd(pieces.first(pieces.size() - 1), false));
  const std::string name(pieces.back());
  const int fd =
      ::openat(dir, name.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) return std::optional<OutputFile>(OutputFile(fd));
  if (errno != EEXIST) return os_fail(errno);
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return os_fail(errno);
  // A folder of that name fails with EISDIR, and a link or other odd entry with EEXIST; only a
  // regular file means an earlier entry won.
  if (S_ISDIR(st.st_mode)) return os_fail(EISDIR);
  if (!S_ISREG(st.st_mode)) return os_fail(EEXIST);
  return std::optional<OutputFile>();
}

Result<void> UnpackFolder::close_file(OutputFile& file) {
  // Otherwise one syncfs after the last file does for all of them.
  if (state_->flush == FlushMethod::kEachFile) {
    if (Result<void> synced = file.sync(); !synced) {
      (void)file.close();
      return synced;
    }
  }
  return file.close();
}

Result<void> UnpackFolder::finish() {
  // cached_fd is reset before the release, so even if that sync fails, no later call reuses the
  // closed descriptor.
  KV_TRY(state_->release(std::exchange(state_->cached_fd, -1)));
  state_->cached_pieces.clear();
  if (state_->flush == FlushMethod::kEachFile && ::fsync(state_->root_fd) != 0)
    return os_fail(errno);
  return {};
}

}  // namespace kv
