// A held folder as an open folder descriptor: every call below it is
// relative to the descriptor (openat, mkdirat, renameat2, unlinkat).
#include "core/held_folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "core/os_error.h"
#include "core/path_text.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

// The flags of renameat2, as the Linux kernel defines them.
constexpr unsigned kRenameNoReplace = 1u << 0;
constexpr unsigned kRenameExchange = 1u << 1;

tl::unexpected<std::string> os_fail(int code) {
  return Fail(os_error_text(code));
}

int fd_of(const HeldFolder& folder) {
  return static_cast<int>(folder.handle());
}

int rename2(int from_dir, const std::string& from, int to_dir,
            const std::string& to, unsigned flags) {
  return static_cast<int>(::syscall(SYS_renameat2, from_dir, from.c_str(),
                                    to_dir, to.c_str(), flags));
}

// The kernel or the file system lacks the call or the flag.
bool unsupported(int code) {
  return code == ENOSYS || code == EINVAL || code == EOPNOTSUPP;
}

}  // namespace

Result<HeldFolder> HeldFolder::open(const fs::path& path, FolderCreate create,
                                    FolderLinks links) {
  auto cant_make = [](const fs::path& folder, const std::string& error) {
    return Fail("Can't make " + path_to_utf8(folder) + ": " + error);
  };
  if (create != FolderCreate::kNo) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (ec) return cant_make(path.parent_path(), os_error_text(ec));
    // mkdir never follows a link in the folder's place; the open below
    // judges what is there.
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
      return cant_make(path, os_error_text(errno));
  }
  const int nofollow = links == FolderLinks::kRefuse ? O_NOFOLLOW : 0;
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | nofollow);
  if (fd < 0) {
    const int code = errno;
    struct stat st;
    if (links == FolderLinks::kRefuse && ::lstat(path.c_str(), &st) == 0 &&
        S_ISLNK(st.st_mode)) {
      return Fail(link_refusal(path));
    }
    return cant_make(path, os_error_text(code));
  }
  return HeldFolder(path, fd);
}

void HeldFolder::close() {
  if (handle_ >= 0) ::close(static_cast<int>(std::exchange(handle_, -1)));
}

EntryKind HeldFolder::kind(std::string_view name, FolderLinks links) const {
  struct stat st;
  const int flags = links == FolderLinks::kRefuse ? AT_SYMLINK_NOFOLLOW : 0;
  if (::fstatat(fd_of(*this), std::string(name).c_str(), &st, flags) != 0)
    return EntryKind::kMissing;
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
  return EntryKind::kOther;
}

Result<void> HeldFolder::make_folder(std::string_view name) const {
  if (::mkdirat(fd_of(*this), std::string(name).c_str(), 0777) != 0)
    return os_fail(errno);
  return {};
}

Result<HeldFolder> HeldFolder::open_folder(std::string_view name) const {
  const std::string child(name);
  // O_NOFOLLOW: a link in the folder's place is refused (ELOOP or ENOTDIR).
  const int fd = ::openat(fd_of(*this), child.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return os_fail(errno);
  return HeldFolder(item_path(name), fd);
}

Result<OutputFile> HeldFolder::create_file(std::string_view name) const {
  // O_EXCL: made only where nothing is, so never through a link.
  const int fd =
      ::openat(fd_of(*this), std::string(name).c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return os_fail(errno);
  return OutputFile(fd);
}

Result<void> HeldFolder::remove_file(std::string_view name) const {
  // unlinkat removes a link itself; a folder fails with EISDIR.
  if (::unlinkat(fd_of(*this), std::string(name).c_str(), 0) != 0 &&
      errno != ENOENT) {
    return os_fail(errno);
  }
  return {};
}

Result<void> HeldFolder::rename(std::string_view from, const HeldFolder& to,
                                std::string_view to_name,
                                RenameMode mode) const {
  const std::string source(from), target(to_name);
  if (mode == RenameMode::kReplace) {
    if (::renameat(fd_of(*this), source.c_str(), fd_of(to), target.c_str()) !=
        0) {
      return os_fail(errno);
    }
    return {};
  }
  if (rename2(fd_of(*this), source, fd_of(to), target, kRenameNoReplace) == 0)
    return {};
  int code = errno;
  if (unsupported(code)) {
    // Without the flag, look first: a gap that only another program can
    // use, since every job on a pack or a download holds its id's lock.
    if (to.has(to_name)) return os_fail(EEXIST);
    if (::renameat(fd_of(*this), source.c_str(), fd_of(to), target.c_str()) ==
        0) {
      return {};
    }
    code = errno;
  }
  return os_fail(code);
}

Result<Exchange> HeldFolder::exchange(std::string_view name,
                                      const HeldFolder& other,
                                      std::string_view other_name) const {
  if (rename2(fd_of(*this), std::string(name), fd_of(other),
              std::string(other_name), kRenameExchange) == 0) {
    return Exchange::kDone;
  }
  const int code = errno;
  if (unsupported(code)) return Exchange::kUnsupported;
  return os_fail(code);
}

Result<void> HeldFolder::sync() const {
  if (::fsync(fd_of(*this)) != 0) return os_fail(errno);
  return {};
}

Result<void> HeldFolder::sync_file_system() const {
  if (::syncfs(fd_of(*this)) != 0) return os_fail(errno);
  return {};
}

std::vector<std::string> HeldFolder::names() const {
  std::vector<std::string> names;
  // A descriptor of its own: the listing moves the position it reads from.
  const int fd =
      ::openat(fd_of(*this), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
      continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace kv
