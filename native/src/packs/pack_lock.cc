/*
 * Builds the lock operations that every platform shares: pack id locks, work-item locks with their
 * notes, and how a PackLock is moved and ended. lock_pack_id and try_lock_pack_id both go through
 * take_id_lock, which opens the staging work area and takes "<id>.idlock" there. lock_work_item
 * takes "<item>.lock" and may write a "restore <id>" note in it, which restore_id_of_note reads
 * back later. At release, file_goes decides whether the lock file is removed.
 */
#include "packs/pack_lock.h"

#include <utility>

#include "bridge/folders.h"
#include "core/fault.h"
#include "core/path_text.h"
#include "packs/pack_id.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

constexpr std::string_view kRestoreNote = "restore ";
constexpr std::string_view kLockSuffix = ".lock";

// Builds the shared "Can't lock {lock file}: {error}" message used for both id locks and work-item
// locks.
std::string cant_lock(const fs::path& path, std::string_view error) {
  return "Can't lock " + path_to_utf8(path) + ": " + std::string(error);
}

// Opens the staging work area, creating it when missing, and takes the id's lock file, which is
// removed along with the lock. It answers nullopt only when another holder has the lock and `wait`
// is kDontWait. A failure to open the area is passed on unchanged.
Result<std::optional<PackIdLock>> take_id_lock(const std::string& id,
                                               LockWait wait) {
  KV_ASSIGN_OR_RETURN(std::shared_ptr<const WorkArea> area,
                      open_work_area(staging_dir(), FolderCreate::kIfMissing));
  const std::string name = pack_id_lock_name(id);
  auto taken = take_lock_file(area, name, wait, LockFileLife::kGoesWithLock);
  if (!taken) return Fail(cant_lock(area->item_path(name), taken.error()));
  // An empty optional means another job holds the id right now.
  if (!taken->has_value()) return std::optional<PackIdLock>();
  return std::optional<PackIdLock>(PackIdLock{id, std::move(**taken)});
}

}  // namespace

// Moving and ending a lock are the same on every platform; taking and
// releasing one are the platform's.
PackLock::PackLock(PackLock&& other) noexcept
    : area_(std::move(other.area_)),
      name_(std::move(other.name_)),
      life_(other.life_),
      handle_(std::exchange(other.handle_, -1)) {}

// release() runs first so that a lock this object already holds is given up before another is
// taken over. The self check keeps a self-move from releasing the lock it would keep. `other` is
// left with handle -1.
PackLock& PackLock::operator=(PackLock&& other) noexcept {
  if (this != &other) {
    release();
    area_ = std::move(other.area_);
    name_ = std::move(other.name_);
    life_ = other.life_;
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

PackLock::~PackLock() { release(); }

fs::path PackLock::path() const { return area_->item_path(name_); }

// For kStaysWithItem the name is taken to end in ".lock", as work_lock_name makes it. For example,
// "work1.lock" gives the item "work1", and the file goes only once the area no longer has "work1".
bool PackLock::file_goes() const {
  if (life_ == LockFileLife::kGoesWithLock) return true;
  // Only the holder of the lock changes its item, so the answer holds
  // until the file is gone.
  const std::string_view item =
      std::string_view(name_).substr(0, name_.size() - kLockSuffix.size());
  return !area_->has(item);
}

fs::path staging_dir() { return packs_dir() / ".staging"; }

fs::path legacy_staging_dir() { return data_dir() / "packs-staging"; }

std::string work_lock_name(std::string_view item) {
  return std::string(item) + std::string(kLockSuffix);
}

// With kWait, take_id_lock waits rather than answering nullopt, so a value is expected here.
Result<PackIdLock> lock_pack_id(const std::string& id) {
  KV_ASSIGN_OR_RETURN(std::optional<PackIdLock> lock,
                      take_id_lock(id, LockWait::kWait));
  KV_CHECK(lock.has_value());
  return std::move(*lock);
}

Result<std::optional<PackIdLock>> try_lock_pack_id(const std::string& id) {
  return take_id_lock(id, LockWait::kDontWait);
}

Result<PackLock> lock_work_item(const std::shared_ptr<const WorkArea>& area,
                                std::string_view item,
                                const std::string& restore_id) {
  const std::string name = work_lock_name(item);
  auto taken =
      take_lock_file(area, name, LockWait::kWait, LockFileLife::kStaysWithItem);
  if (!taken) return Fail(cant_lock(area->item_path(name), taken.error()));
  KV_CHECK(taken->has_value());
  PackLock lock = std::move(**taken);
  // A fresh lock file is empty already: an item to remove.
  if (restore_id.empty()) return lock;
  // Writes, for example, "restore forest" for restore_id "forest". A failed write is reported as a
  // failure to lock.
  if (auto wrote = lock.write_note(std::string(kRestoreNote) + restore_id);
      !wrote) {
    return Fail(cant_lock(lock.path(), wrote.error()));
  }
  return lock;
}

Result<void> note_for_removal(PackLock& lock) { return lock.write_note(""); }

// "restore forest" gives "forest". "remove", an empty note, or "restore " followed by an invalid
// pack id all give "".
std::string restore_id_of_note(std::string_view note) {
  if (!note.starts_with(kRestoreNote)) return "";
  std::string id(note.substr(kRestoreNote.size()));
  return is_valid_pack_id(id) ? id : "";
}

}  // namespace kv
