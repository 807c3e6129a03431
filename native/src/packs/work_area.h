// The folders where jobs on the pack library keep their work items (packs
// being unpacked, installed copies moved aside, packs being deleted) and
// their lock files.
#ifndef KESTROVA_PACKS_WORK_AREA_H_
#define KESTROVA_PACKS_WORK_AREA_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kv {

enum class AreaCreate { kYes, kNo };

// One work area, opened as the folder itself and never through a link, and
// held open while it is used: everything below is made, locked, listed and
// removed relative to that open folder, so nothing of a job ever lands in a
// folder that a link there points to. Shared by the locks taken in it.
class WorkArea {
 public:
  // Opens the folder `path`. With AreaCreate::kYes it is made first when
  // missing, with its missing parents (which may be links). Fails with
  // "Can't make {path}: {error}" when it can't be made or opened, or when
  // it is a link or not a folder.
  static Result<std::shared_ptr<const WorkArea>> open(
      const std::filesystem::path& path, AreaCreate create);

  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;
  ~WorkArea();

  const std::filesystem::path& path() const { return path_; }
  // The path of the entry `name` (for messages and renames).
  std::filesystem::path item_path(std::string_view name) const;

  // True when the area has an entry `name`; a link counts as itself.
  bool has(std::string_view name) const;

  // Makes the new, empty folder `name`. Fails with the system's error
  // text, also when something of that name exists.
  Result<void> make_folder(std::string_view name) const;

  // Removes the entry `name` and everything below it as remove_tree does.
  // Fails with the system's text for the first thing that could not be
  // removed; whatever could not be removed stays.
  Result<void> remove(std::string_view name) const;

  // The names of the area's entries in listing order (on Windows as
  // UTF-8); none when it can't be listed.
  std::vector<std::string> names() const;

  // The platform's handle of the open folder (a descriptor or a HANDLE).
  std::intptr_t handle() const { return handle_; }

 private:
  WorkArea(std::filesystem::path path, std::intptr_t handle)
      : path_(std::move(path)), handle_(handle) {}

  std::filesystem::path path_;
  std::intptr_t handle_;
};

}  // namespace kv

#endif  // KESTROVA_PACKS_WORK_AREA_H_
