// A work area as an open folder descriptor: every call below it is
// relative to the descriptor (openat, mkdirat, unlinkat), never a path
// looked up again.
#include "packs/work_area.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

#include "core/os_error.h"
#include "core/path_text.h"

namespace fs = std::filesystem;

namespace kv {

Result<std::shared_ptr<const WorkArea>> WorkArea::open(const fs::path& path,
                                                       AreaCreate create) {
  auto cant_make = [](const fs::path& folder, const std::string& error) {
    return Fail("Can't make " + path_to_utf8(folder) + ": " + error);
  };
  if (create == AreaCreate::kYes) {
    // The folders above may well be links (a packs folder on another
    // disk); only the area itself must be a folder of its own.
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (ec) return cant_make(path.parent_path(), os_error_text(ec));
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
      return cant_make(path, os_error_text(errno));
  }
  // O_NOFOLLOW: a link in the area's place is refused (ELOOP), a file
  // gives ENOTDIR.
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return cant_make(path, os_error_text(errno));
  return std::shared_ptr<const WorkArea>(new WorkArea(path, fd));
}

WorkArea::~WorkArea() { ::close(static_cast<int>(handle_)); }

bool WorkArea::has(std::string_view name) const {
  struct stat st;
  return ::fstatat(static_cast<int>(handle_), std::string(name).c_str(), &st,
                   AT_SYMLINK_NOFOLLOW) == 0;
}

Result<void> WorkArea::make_folder(std::string_view name) const {
  if (::mkdirat(static_cast<int>(handle_), std::string(name).c_str(), 0777) !=
      0) {
    return Fail(os_error_text(errno));
  }
  return {};
}

std::vector<std::string> WorkArea::names() const {
  std::vector<std::string> names;
  const int fd = ::openat(static_cast<int>(handle_), ".",
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
