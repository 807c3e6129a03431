// Folder walks of the pack library, relative to open folders so that deep
// trees cost no path lookups and links are judged by the listing itself.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "core/text.h"
#include "packs/pack_library.h"

namespace kv {
namespace {

// The text after the last "." of a name, where a leading "." alone does not
// start an extension.
bool has_json_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return ascii_iequals(name.substr(dot + 1), "json");
}

// Walks the open folder `fd` (taken over and closed).
void count_open_folder(int fd, uint64_t& size, uint32_t& count,
                       CountJson count_json) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* e = ::readdir(dir)) {
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    unsigned char type = e->d_type;
    struct stat st;
    bool have_stat = false;
    if (type == DT_UNKNOWN) {
      if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        continue;
      }
      have_stat = true;
      type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_DIR) {
      const int sub = ::openat(::dirfd(dir), name,
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) count_open_folder(sub, size, count, count_json);
      continue;
    }
    if (!have_stat &&
        ::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    size += static_cast<uint64_t>(st.st_size);
    if (count_json == CountJson::kYes && has_json_extension(name)) ++count;
  }
  ::closedir(dir);
}

}  // namespace

void count_folder(const std::filesystem::path& folder, uint64_t& size,
                  uint32_t& count, CountJson count_json) {
  // The folder itself may be reached through a link; what lies in it is
  // judged without following any.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) count_open_folder(fd, size, count, count_json);
}

void count_pack_folder_rest(const std::filesystem::path& folder, uint64_t& size,
                            uint32_t& count) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* e = ::readdir(dir)) {
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
        std::strcmp(name, "presets") == 0) {
      continue;
    }
    struct stat followed;
    if (::fstatat(::dirfd(dir), name, &followed, 0) == 0 &&
        S_ISDIR(followed.st_mode)) {
      const int sub =
          ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (sub >= 0) count_open_folder(sub, size, count, CountJson::kNo);
      continue;
    }
    struct stat own;
    if (::fstatat(::dirfd(dir), name, &own, AT_SYMLINK_NOFOLLOW) == 0) {
      size += static_cast<uint64_t>(own.st_size);
    }
  }
  ::closedir(dir);
}

}  // namespace kv
