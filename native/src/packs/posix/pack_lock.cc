// Lock files held with flock(2): the lock belongs to the open file, so two
// opens conflict even within one process, and the kernel drops it when the
// process ends however it ends.
#include "packs/pack_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "core/os_error.h"

namespace kv {
namespace {

int area_fd(const WorkArea& area) { return static_cast<int>(area.handle()); }

}  // namespace

std::string pack_id_lock_name(const std::string& id) { return id + ".idlock"; }

Result<std::optional<PackLock>> take_lock_file(
    const std::shared_ptr<const WorkArea>& area, const std::string& name,
    LockWait wait, LockFileLife life) {
  const int dir = area_fd(*area);
  // A link, folder or other odd thing of the lock file's name is no lock
  // that anyone holds: it is removed as itself, once, and the file made.
  bool cleared = false;
  auto clear = [&] {
    if (cleared) return false;
    cleared = true;
    return area->remove(name).has_value();
  };
  for (;;) {
    // O_NOFOLLOW: a link of the lock file's name is refused (ELOOP), so
    // neither the lock nor its removal ever reaches what it points to.
    // O_NONBLOCK: nothing in its place can make the open wait.
    const int fd = ::openat(
        dir, name.c_str(),
        O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
        0600);
    if (fd < 0) {
      const int code = errno;
      if ((code == ELOOP || code == EISDIR) && clear()) continue;
      return Fail(os_error_text(code));
    }
    struct stat held;
    const bool known = ::fstat(fd, &held) == 0;
    if (!known || !S_ISREG(held.st_mode)) {
      const int code = known ? EINVAL : errno;
      ::close(fd);
      if (clear()) continue;
      return Fail(os_error_text(code));
    }
    const int op = LOCK_EX | (wait == LockWait::kDontWait ? LOCK_NB : 0);
    int rc;
    while ((rc = ::flock(fd, op)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      const int code = errno;
      ::close(fd);
      if (code == EWOULDBLOCK) return std::optional<PackLock>();
      return Fail(os_error_text(code));
    }
    // The holder before us may remove the file as it releases it, so the
    // lock may be on a file that no longer has the name: then it locks
    // nothing, and the name is taken afresh.
    struct stat named;
    if (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      return std::optional<PackLock>(PackLock(area, name, life, fd));
    }
    ::close(fd);
  }
}

void PackLock::release() {
  if (handle_ < 0) return;
  // Only the holder ever removes the file, so the name is still ours.
  if (file_goes()) ::unlinkat(area_fd(*area_), name_.c_str(), 0);
  ::close(static_cast<int>(std::exchange(handle_, -1)));
}

Result<void> PackLock::write_note(std::string_view note) {
  const int fd = static_cast<int>(handle_);
  if (::ftruncate(fd, 0) != 0) return Fail(os_error_text(errno));
  size_t at = 0;
  while (at < note.size()) {
    const ssize_t n = ::pwrite(fd, note.data() + at, note.size() - at,
                               static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(os_error_text(errno));
    at += static_cast<size_t>(n);
  }
  return {};
}

Result<void> PackLock::sync() {
  if (::fdatasync(static_cast<int>(handle_)) != 0)
    return Fail(os_error_text(errno));
  // The lock file's name too, when the file is new.
  return area_->sync();
}

std::string PackLock::read_note() const {
  char buffer[4096];
  size_t got = 0;
  while (got < sizeof buffer) {
    const ssize_t n = ::pread(static_cast<int>(handle_), buffer + got,
                              sizeof buffer - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return std::string(buffer, got);
}

}  // namespace kv
