// Locks that keep jobs on the pack library apart, across processes: one
// lock per pack id (installing, deleting and downloading a pack id wait for
// each other), and one per work item in the work area, which tells a work
// item of a running job from one that a job left behind when its process
// ended, and notes what the item is. take_lock_file and PackLock's members
// are the platform's (flock on Linux); the rest is common code.
#ifndef KESTROVA_PACKS_PACK_LOCK_H_
#define KESTROVA_PACKS_PACK_LOCK_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "packs/work_area.h"

namespace kv {

enum class LockWait { kWait, kDontWait };

// What becomes of a lock file when its lock is released.
enum class LockFileLife {
  kGoesWithLock,  // an id lock: removed with the lock
  // A work item's lock "<item>.lock": removed only once the item is gone,
  // so that its note outlives a job that could not remove the item.
  kStaysWithItem,
};

class PackLock;

// Takes the lock of the lock file `name` in `area`, creating the file when
// it is missing. The file is opened as itself: a link of that name is
// never followed, and it or a folder there (which no holder ever has) is
// removed as itself before the file is made. With LockWait::kWait it waits
// while another holder has it; with LockWait::kDontWait it answers nullopt
// then. Fails with the system's error text (the area can't be written, ...).
Result<std::optional<PackLock>> take_lock_file(
    const std::shared_ptr<const WorkArea>& area, const std::string& name,
    LockWait wait, LockFileLife life);

// A held lock on a lock file, exclusive across processes and within this
// one (two takes of one file never both succeed, whatever the thread). It
// is released when dropped, and a process that ends releases its locks.
class PackLock {
 public:
  PackLock(PackLock&& other) noexcept;
  PackLock& operator=(PackLock&& other) noexcept;
  PackLock(const PackLock&) = delete;
  PackLock& operator=(const PackLock&) = delete;
  // Releases the lock, removing the lock file first as its LockFileLife
  // says; a taker that was waiting for a removed file takes a fresh one.
  ~PackLock();

  // The lock file's path, for messages.
  std::filesystem::path path() const;
  // The work area that holds the lock file.
  const std::shared_ptr<const WorkArea>& area() const { return area_; }

  // Replaces the lock file's text: a short note for whoever finds the file
  // after this process ended (what the locked item is). An empty note
  // takes no room on the disk. Fails with the system's error text.
  Result<void> write_note(std::string_view note);

  // Waits until the note and the lock file's name are on the disk itself,
  // so that a copy noted for restoring is known as one after a power cut.
  // Fails with the system's error text.
  Result<void> sync();

  // The lock file's text, at most 4096 bytes of it; "" when it can't be
  // read.
  std::string read_note() const;

 private:
  friend Result<std::optional<PackLock>> take_lock_file(
      const std::shared_ptr<const WorkArea>& area, const std::string& name,
      LockWait wait, LockFileLife life);
  PackLock(std::shared_ptr<const WorkArea> area, std::string name,
           LockFileLife life, intptr_t handle)
      : area_(std::move(area)),
        name_(std::move(name)),
        life_(life),
        handle_(handle) {}
  void release();
  // Whether release() removes the lock file.
  bool file_goes() const;

  std::shared_ptr<const WorkArea> area_;
  std::string name_;
  LockFileLife life_;
  intptr_t handle_;  // the platform's handle of the open lock file
};

// The lock of one pack id, held for a whole job on it; its work area is
// the one the job works in.
struct PackIdLock {
  std::string id;
  PackLock lock;
};

// The work area of the pack library: ".staging" in the packs folder, so
// that its items and the installed packs lie on one file system whatever
// the packs folder is (a link to another disk included) and every swap is
// one rename. list_packs passes it over: its name is no pack id.
std::filesystem::path staging_dir();

// "packs-staging" in the data folder: the work area of earlier versions,
// which recovery still puts in order.
std::filesystem::path legacy_staging_dir();

// The name of pack id `id`'s lock file: "<id>.idlock", with the id's ASCII
// letters made small where the file system ignores letter case (Windows),
// so that ids which name one folder share one lock.
std::string pack_id_lock_name(const std::string& id);

// The lock file name of the work item `item`: "<item>.lock" beside it.
std::string work_lock_name(std::string_view item);

// Waits until no other job holds pack id `id` (a valid pack id) and takes
// its lock, making the work area when it is missing. Fails with "Can't
// make {work area}: {error}" or "Can't lock {lock file}: {error}".
Result<PackIdLock> lock_pack_id(const std::string& id);

// lock_pack_id without waiting: nullopt while another job holds the id.
Result<std::optional<PackIdLock>> try_lock_pack_id(const std::string& id);

// Takes the lock of the work item `item` (a fresh name in `area`) before
// the item is made, and notes in it what the item is for whoever finds it
// after this process ended: with an empty `restore_id` an item to remove
// (a work folder, a folder being deleted), which an empty lock file says,
// so that such a lock needs no room on a full disk; otherwise the
// installed copy of pack `restore_id`, moved aside, which goes back to
// packs/<restore_id> if that is missing. Fails with "Can't lock {lock
// file}: {error}".
Result<PackLock> lock_work_item(const std::shared_ptr<const WorkArea>& area,
                                std::string_view item,
                                const std::string& restore_id);

// Notes in a work item's lock that the item is only to be removed (a
// moved-aside copy that the new copy has replaced): the note is emptied,
// which needs no room on the disk. Fails with the system's error text.
Result<void> note_for_removal(PackLock& lock);

// The pack id that a work item's lock note names for restoring, or "" for
// an item to remove: an empty note, the "remove" of earlier versions, or a
// note that can't be read as either.
std::string restore_id_of_note(std::string_view note);

}  // namespace kv

#endif  // KESTROVA_PACKS_PACK_LOCK_H_
