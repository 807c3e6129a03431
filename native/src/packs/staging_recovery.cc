#include "packs/staging_recovery.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "bridge/folders.h"
#include "packs/pack_lock.h"
#include "packs/swap.h"
#include "packs/work_area.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

constexpr std::string_view kLockSuffix = ".lock";

bool is_missing(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

// Takes the lock file `name` without waiting; nullopt while a running job
// holds it, or when it can't be taken at all.
std::optional<PackLock> take_free_lock(
    const std::shared_ptr<const WorkArea>& area, const std::string& name,
    LockFileLife life) {
  auto taken = take_lock_file(area, name, LockWait::kDontWait, life);
  if (!taken || !*taken) return std::nullopt;
  return std::move(**taken);
}

// Puts the moved-aside copy `item` of pack `id` back as packs/<id> when
// that is missing. True when the copy is to stay where it is: put back,
// left for the next run because a running job holds the id, or because it
// could not be moved back now. False when packs/<id> is there (the copy is
// not needed any more).
bool restore_aside(const WorkArea& area, const std::string& item,
                   const std::string& id, std::string_view held_id) {
  std::optional<PackIdLock> id_lock;
  // Ids that share a lock are one pack (on Windows, ids that differ in
  // letter case only).
  if (held_id.empty() ||
      pack_id_lock_name(id) != pack_id_lock_name(std::string(held_id))) {
    auto taken = try_lock_pack_id(id);
    // A running job on the id decides; this copy waits for the next run.
    if (!taken || !*taken) return true;
    id_lock = std::move(*taken);
  }
  const fs::path destination = packs_dir() / id;
  if (!is_missing(destination)) return false;
  std::error_code ec;
  fs::create_directories(packs_dir(), ec);
  // A copy that can't go back now (the packs folder is not there to be
  // made, or is on another file system than an old work area) is kept:
  // it may be the only one.
  (void)rename_no_replace(area.item_path(item), destination);
  return true;
}

// `item` belongs to no running job, and `lock` is its lock now. Only the
// lock's note can make it a copy to put back; anything else is removed.
void recover_item(const WorkArea& area, const std::string& item, PackLock& lock,
                  std::string_view held_id) {
  if (!area.has(item)) return;
  const std::string id = restore_id_of_note(lock.read_note());
  if (!id.empty() && restore_aside(area, item, id, held_id)) return;
  // Should the removal stop halfway, what is left must never be taken for
  // a copy to restore.
  if (!id.empty() && !note_for_removal(lock)) return;
  (void)area.remove(item);
}

void recover_area(const std::shared_ptr<const WorkArea>& area,
                  std::string_view held_id) {
  const std::vector<std::string> names = area->names();
  const std::set<std::string> present(names.begin(), names.end());
  for (const std::string& name : names) {
    if (is_id_lock_name(name)) {
      // A lock file that nothing holds goes as it is released.
      (void)take_free_lock(area, name, LockFileLife::kGoesWithLock);
      continue;
    }
    if (name.ends_with(kLockSuffix)) {
      const std::string item = name.substr(0, name.size() - kLockSuffix.size());
      // A lock with its item is handled with the item; one whose item is
      // gone goes as it is released.
      if (is_work_item_name(item) && !present.contains(item))
        (void)take_free_lock(area, name, LockFileLife::kStaysWithItem);
      continue;
    }
    // Whatever else lies here is not this program's, and stays.
    if (!is_work_item_name(name)) continue;
    std::optional<PackLock> lock = take_free_lock(area, work_lock_name(name),
                                                  LockFileLife::kStaysWithItem);
    if (!lock) continue;  // a running job's, or unreadable
    recover_item(*area, name, *lock, held_id);
  }
}

}  // namespace

void recover_staging(std::string_view held_id) {
  for (const fs::path& path : {staging_dir(), legacy_staging_dir()}) {
    // A work area that is missing, a link or no folder holds nothing of
    // this program's: it is not looked into.
    auto area = WorkArea::open(path, AreaCreate::kNo);
    if (area) recover_area(*area, held_id);
  }
}

}  // namespace kv
