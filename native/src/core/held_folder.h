// Folders of the data folder that the program works in (the packs' work
// area, the packs folder, the downloads folder), opened once and held
// while a job uses them. The common code is here; open() and the members
// are the platform's.
#ifndef KESTROVA_CORE_HELD_FOLDER_H_
#define KESTROVA_CORE_HELD_FOLDER_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/output_file.h"
#include "core/result.h"

namespace kv {

enum class FolderCreate {
  kNo,
  // Made when missing, with its missing parents (which may be links: only
  // the folder itself must be a folder of its own).
  kIfMissing,
  // The same, and marked hidden where the system marks hidden files by an
  // attribute (Windows); elsewhere a name beginning with "." hides it.
  kIfMissingHidden,
};

// Whether a link counts where a folder or an entry is asked for.
enum class FolderLinks {
  kRefuse,  // the entry itself: a link is a link, never what it points to
  kFollow,  // what the entry names, through links (a packs folder that the
            // user keeps on another disk)
};

enum class RenameMode {
  kNoReplace,  // fails when something has the new name already
  kReplace,    // replaces a file of the new name (a link itself, never its
               // target); a folder there makes it fail
};

enum class EntryKind { kMissing, kFile, kFolder, kOther };

enum class Exchange { kDone, kUnsupported };

// "{path} is a link; the program doesn't follow links in its data folder.
// Remove the link.": the refusal of a link where a folder of the program's
// own belongs.
std::string link_refusal(const std::filesystem::path& path);

// An open folder. Everything below it is named relative to the open folder
// itself, never by a path looked up again: on Linux every call is made on
// the folder's descriptor (openat, mkdirat, renameat2, unlinkat), so when
// the folder is swapped for a link meanwhile, or moved, every step still
// lands in the folder that was opened; on Windows the folder is held open
// without FILE_SHARE_DELETE, so that while it is held it can be neither
// renamed nor removed nor replaced, and its path keeps naming it. Entry
// names are single names of the program's own making (no separators). A
// link found at an entry is never followed, except where FolderLinks says.
// Failures are the system's error text unless a member says otherwise.
class HeldFolder {
 public:
  // Opens the folder `path` and holds it. With FolderLinks::kRefuse a link
  // in its place is refused, never entered. Fails with "Can't make {path}:
  // {error}" when it can't be made or opened or is no folder, and with
  // link_refusal(path) when it is a link that may not be followed.
  static Result<HeldFolder> open(const std::filesystem::path& path,
                                 FolderCreate create,
                                 FolderLinks links = FolderLinks::kRefuse);

  HeldFolder(HeldFolder&& other) noexcept;
  HeldFolder& operator=(HeldFolder&& other) noexcept;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  ~HeldFolder();

  const std::filesystem::path& path() const { return path_; }
  // The path of the entry `name`, for messages only: the folder's own
  // calls never look a path up again.
  std::filesystem::path item_path(std::string_view name) const;

  // What the entry `name` is: with FolderLinks::kRefuse a link is kOther;
  // with kFollow what it points to counts (a link that leads nowhere is
  // kMissing). Any failure of the query is kMissing.
  EntryKind kind(std::string_view name, FolderLinks links) const;
  // True when there is an entry `name` (a link counting as itself).
  bool has(std::string_view name) const {
    return kind(name, FolderLinks::kRefuse) != EntryKind::kMissing;
  }

  // Makes the new, empty folder `name`; fails also when something of that
  // name exists.
  Result<void> make_folder(std::string_view name) const;

  // Opens the folder `name` itself (never through a link) and holds it.
  Result<HeldFolder> open_folder(std::string_view name) const;

  // Creates the new file `name` for writing, only where nothing has that
  // name, so never through a link. The file can be renamed while it is
  // open.
  Result<OutputFile> create_file(std::string_view name) const;

  // Removes `name` and, when it is a folder, everything below it, as
  // remove_tree does (links as themselves, any depth). Whatever can't be
  // removed stays; the first failure is answered. A missing entry is no
  // failure.
  Result<void> remove(std::string_view name) const;

  // Removes the file `name`, never what a link of that name points to (a
  // link stays, and so does a folder: both fail). A missing file is no
  // failure.
  Result<void> remove_file(std::string_view name) const;

  // Renames the entry `from` of this folder to `to_name` in `to` (this
  // folder or another one on the same volume), as `mode` says.
  Result<void> rename(std::string_view from, const HeldFolder& to,
                      std::string_view to_name, RenameMode mode) const;

  // Swaps what `name` here and `other_name` in `other` are (both exist) in
  // one atomic step, so that neither name is missing at any moment, even
  // when the process or the machine stops in the middle.
  // Exchange::kUnsupported (nothing changed) where the system or the file
  // system can't.
  Result<Exchange> exchange(std::string_view name, const HeldFolder& other,
                            std::string_view other_name) const;

  // Waits until the folder's entries (names made, renamed or removed in it)
  // are on the disk itself. On Windows nothing is left to wait for: the
  // program's renames write through.
  Result<void> sync() const;

  // Waits until everything written on the file system that holds this
  // folder is on the disk itself: on Linux one syncfs, which costs less
  // than syncing each of many new files and folders; on Windows nothing is
  // left to wait for, since each file is flushed as it is written
  // (OutputFile::sync) and renames write through.
  Result<void> sync_file_system() const;

  // The names of the folder's entries, in listing order (on Windows as
  // UTF-8); none when it can't be listed.
  std::vector<std::string> names() const;

  // The platform's handle of the open folder (a descriptor or a HANDLE).
  std::intptr_t handle() const { return handle_; }

 private:
  HeldFolder(std::filesystem::path path, std::intptr_t handle)
      : path_(std::move(path)), handle_(handle) {}
  void close();

  std::filesystem::path path_;
  std::intptr_t handle_;
};

}  // namespace kv

#endif  // KESTROVA_CORE_HELD_FOLDER_H_
