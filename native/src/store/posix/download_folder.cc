#include "store/download_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "core/os_error.h"

namespace kv {
namespace {

tl::unexpected<std::string> os_fail(int code) {
  return Fail(os_error_text(code));
}

int fd_of(intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

Result<DownloadFolder> DownloadFolder::open_made(
    const std::filesystem::path& path) {
  // mkdir never follows a link in the folder's place; the open below then
  // refuses that link (ELOOP) or a file (ENOTDIR).
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
    return os_fail(errno);
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return os_fail(errno);
  return DownloadFolder(path, fd);
}

DownloadFolder::DownloadFolder(DownloadFolder&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, -1)) {}

DownloadFolder& DownloadFolder::operator=(DownloadFolder&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

DownloadFolder::~DownloadFolder() { close(); }

void DownloadFolder::close() {
  if (handle_ >= 0) ::close(fd_of(std::exchange(handle_, -1)));
}

Result<StdioFile> DownloadFolder::create_file(const std::string& name) {
  // Whatever had the name goes first (a link itself, never its target); a
  // folder there stays and fails here with its own error (EISDIR).
  if (::unlinkat(fd_of(handle_), name.c_str(), 0) != 0 && errno != ENOENT)
    return os_fail(errno);
  // O_EXCL: made only where nothing is, so never through a link that
  // appeared meanwhile.
  const int fd =
      ::openat(fd_of(handle_), name.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return os_fail(errno);
  StdioFile file(::fdopen(fd, "wb"));
  if (!file) {
    const int code = errno;
    ::close(fd);
    return os_fail(code);
  }
  return file;
}

Result<void> DownloadFolder::remove_file(const std::string& name) {
  if (::unlinkat(fd_of(handle_), name.c_str(), 0) != 0 && errno != ENOENT)
    return os_fail(errno);
  return {};
}

Result<void> DownloadFolder::rename_file(const std::string& from,
                                         const std::string& to) {
  if (::renameat(fd_of(handle_), from.c_str(), fd_of(handle_), to.c_str()) != 0)
    return os_fail(errno);
  return {};
}

}  // namespace kv
