// Tree removal relative to open folders (unlinkat, renameat), never by a
// path looked up again, so that a link is never followed and no path
// grows with the tree's depth.
#include "core/remove_tree.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/held_folder.h"
#include "core/os_error.h"

namespace kv {
namespace {

// The first failure of a removal that goes on past failures.
class FirstFailure {
 public:
  void note(int code) {
    if (code_ == 0) code_ = code;
  }
  Result<void> result() const {
    if (code_ != 0) return Fail(os_error_text(code_));
    return {};
  }

 private:
  int code_ = 0;
};

struct Entry {
  std::string name;
  bool folder;  // a folder in its own right, not a link to one
};

// The entries of the open folder `dir`, judged without following links.
std::vector<Entry> list_entries(int dir, FirstFailure& failure) {
  std::vector<Entry> entries;
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    failure.note(errno);
    return entries;
  }
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    failure.note(errno);
    ::close(fd);
    return entries;
  }
  while (const dirent* e = ::readdir(listing)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
      continue;
    bool folder = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      folder = ::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(st.st_mode);
    }
    entries.push_back({e->d_name, folder});
  }
  ::closedir(listing);
  return entries;
}

// A name that nothing in `dir` has yet, for a folder moved up into it.
std::string free_name(int dir, uint64_t& counter) {
  for (;;) {
    std::string name = "~" + std::to_string(counter++);
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
        errno == ENOENT) {
      return name;
    }
  }
}

// Empties the open folder `top`. Each pass removes the files of every
// folder in `top` and moves that folder's own folders up into `top`, then
// removes the folder; so a chain of any depth goes in one pass per level
// with two folders open. Passes end when one changes nothing, so what
// can't be removed ends the work instead of repeating it.
void empty_folder(int top, FirstFailure& failure) {
  uint64_t counter = 0;
  for (;;) {
    bool changed = false;
    for (const Entry& e : list_entries(top, failure)) {
      if (!e.folder) {
        if (::unlinkat(top, e.name.c_str(), 0) == 0)
          changed = true;
        else
          failure.note(errno);
        continue;
      }
      const int sub = ::openat(top, e.name.c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        for (const Entry& inner : list_entries(sub, failure)) {
          int rc;
          if (inner.folder) {
            rc = ::renameat(sub, inner.name.c_str(), top,
                            free_name(top, counter).c_str());
          } else {
            rc = ::unlinkat(sub, inner.name.c_str(), 0);
          }
          if (rc == 0)
            changed = true;
          else
            failure.note(errno);
        }
        ::close(sub);
      } else {
        failure.note(errno);
      }
      if (::unlinkat(top, e.name.c_str(), AT_REMOVEDIR) == 0)
        changed = true;
      else
        failure.note(errno);
    }
    if (!changed) return;
  }
}

// Removes the entry `name` of the open folder `parent`.
Result<void> remove_tree_at(int parent, const std::string& name) {
  struct stat st;
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return Fail(os_error_text(errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT)
      return Fail(os_error_text(errno));
    return {};
  }
  FirstFailure failure;
  const int top = ::openat(parent, name.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (top >= 0) {
    empty_folder(top, failure);
    ::close(top);
  } else {
    failure.note(errno);
  }
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) failure.note(errno);
  return failure.result();
}

}  // namespace

Result<void> remove_tree(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  // The folder above is the caller's; only what lies below it is judged
  // without following links.
  const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    if (errno == ENOENT) return {};
    return Fail(os_error_text(errno));
  }
  Result<void> removed = remove_tree_at(dir, path.filename().string());
  ::close(dir);
  return removed;
}

Result<void> HeldFolder::remove(std::string_view name) const {
  return remove_tree_at(static_cast<int>(handle_), std::string(name));
}

}  // namespace kv
