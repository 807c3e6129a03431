// Locks that keep jobs on the pack library apart, across processes: one
// lock per pack id (installing, deleting and downloading a pack id wait for
// each other), and one per work item in packs-staging, which tells a work
// folder of a running job from one that a job left behind when its process
// ended. take_lock_file and PackLock's members are the platform's (flock on
// Linux); the rest is common code.
#ifndef KESTROVA_PACKS_PACK_LOCK_H_
#define KESTROVA_PACKS_PACK_LOCK_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kv {

enum class LockWait { kWait, kDontWait };
class PackLock;

// Takes the lock of the lock file at `path`, creating the file when it is
// missing. With LockWait::kWait it waits while another holder has it; with
// LockWait::kDontWait it answers nullopt then. Fails with the system's
// error text (the folder is missing or can't be written, ...).
Result<std::optional<PackLock>> take_lock_file(
    const std::filesystem::path& path, LockWait wait);

// A held lock on a lock file, exclusive across processes and within this
// one (two takes of one file never both succeed, whatever the thread). It
// is released when dropped, and a process that ends releases its locks.
class PackLock {
 public:
  PackLock(PackLock&& other) noexcept;
  PackLock& operator=(PackLock&& other) noexcept;
  PackLock(const PackLock&) = delete;
  PackLock& operator=(const PackLock&) = delete;
  // Removes the lock file, then releases the lock; a taker that was
  // waiting for this file takes a fresh one instead.
  ~PackLock();

  const std::filesystem::path& path() const { return path_; }

  // Replaces the lock file's text: a short note for whoever finds the file
  // after this process ended (what the locked item is). Fails with the
  // system's error text.
  Result<void> write_note(std::string_view note);

  // The lock file's text, at most 4096 bytes of it; "" when it can't be
  // read.
  std::string read_note() const;

 private:
  friend Result<std::optional<PackLock>> take_lock_file(
      const std::filesystem::path& path, LockWait wait);
  PackLock(std::filesystem::path path, intptr_t handle)
      : path_(std::move(path)), handle_(handle) {}
  void release();

  std::filesystem::path path_;
  intptr_t handle_;  // the platform's handle of the open lock file
};

// The lock of one pack id, held for a whole job on it.
struct PackIdLock {
  std::string id;
  PackLock lock;
};

// The lock file of pack id `id` (a valid pack id): "<id>.idlock" in
// packs-staging.
std::filesystem::path pack_id_lock_path(const std::string& id);

// The lock file of the work item `item` in packs-staging: "<item>.lock"
// beside it.
std::filesystem::path work_lock_path(const std::filesystem::path& item);

// Waits until no other job holds pack id `id` (a valid pack id) and takes
// its lock, creating packs-staging when it is missing. Fails with "Can't
// make {packs-staging}: {error}" or "Can't lock {lock file}: {error}".
Result<PackIdLock> lock_pack_id(const std::string& id);

// Takes the lock of the work item `item` (a fresh name in packs-staging,
// which must exist) before the item is made, and notes in it what the item
// is for whoever finds it after this process ended: with an empty
// `restore_id` an item to remove (a work folder, a folder being deleted);
// otherwise the installed copy of pack `restore_id`, moved aside, which
// goes back to packs/<restore_id> if that is missing. Fails with "Can't
// lock {lock file}: {error}".
Result<PackLock> lock_work_item(const std::filesystem::path& item,
                                const std::string& restore_id);

// The pack id that a work item's lock note names for restoring, or "" for
// an item to remove (or a note that can't be read as either).
std::string restore_id_of_note(std::string_view note);

}  // namespace kv

#endif  // KESTROVA_PACKS_PACK_LOCK_H_
