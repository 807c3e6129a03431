#include "packs/staging_recovery.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bridge/folders.h"
#include "core/held_folder.h"
#include "packs/pack_id.h"
#include "packs/pack_lock.h"
#include "packs/work_area.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

// Which version of the program made a work area.
enum class AreaAge {
  kCurrent,  // this one: every item has a lock file that says what it is
  kEarlier,  // earlier versions too, which moved copies aside unnoted
};

// Takes the lock file `name` without waiting; nullopt while a running job
// holds it, or when it can't be taken at all.
std::optional<PackLock> take_free_lock(
    const std::shared_ptr<const WorkArea>& area, const std::string& name,
    LockFileLife life) {
  auto taken = take_lock_file(area, name, LockWait::kDontWait, life);
  if (!taken || !*taken) return std::nullopt;
  return std::move(**taken);
}

// The lock of pack id `id` for a recovery: none needed when the caller
// holds it (`held_id`; ids that share a lock are one pack, as on Windows
// ids that differ in letter case only), else taken without waiting. False
// while a running job holds the id: that job decides, and the item waits
// for the next run.
bool lock_for_recovery(const std::string& id, std::string_view held_id,
                       std::optional<PackIdLock>& lock) {
  if (!held_id.empty() &&
      pack_id_lock_name(id) == pack_id_lock_name(std::string(held_id))) {
    return true;
  }
  auto taken = try_lock_pack_id(id);
  if (!taken || !*taken) return false;
  lock = std::move(*taken);
  return true;
}

// The packs folder, made when missing (a link to another disk followed).
std::optional<HeldFolder> open_packs() {
  auto packs = HeldFolder::open(packs_dir(), FolderCreate::kIfMissing,
                                FolderLinks::kFollow);
  if (!packs) return std::nullopt;
  return std::move(*packs);
}

// Puts the moved-aside copy `item` of pack `id` back as packs/<id> when
// that is missing. True when the copy is to stay where it is: put back,
// left for the next run because a running job holds the id, or because it
// could not be moved back now. False when packs/<id> is there (the copy is
// not needed any more).
bool restore_aside(const WorkArea& area, const std::string& item,
                   const std::string& id, std::string_view held_id) {
  std::optional<PackIdLock> id_lock;
  if (!lock_for_recovery(id, held_id, id_lock)) return true;
  // A copy that can't go back now (the packs folder is not there to be
  // made, or is on another file system than an old work area) is kept: it
  // may be the only one.
  std::optional<HeldFolder> packs = open_packs();
  if (!packs) return true;
  if (packs->has(id)) return false;
  (void)area.rename(item, *packs, id, RenameMode::kNoReplace);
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

// `item`, "{id}-old-{suffix}" without a lock file in an earlier version's
// work area, is what such a version left when it ended between its two
// renames: the installed copy, moved aside, and nothing at packs/<id>. It
// goes back there; with packs/<id> present it is not needed and goes. All
// of it under the id's lock, which every recovery of such an item takes.
void recover_unnoted_aside(const std::shared_ptr<const WorkArea>& area,
                           const std::string& item, const std::string& id,
                           std::string_view held_id) {
  std::optional<PackIdLock> id_lock;
  if (!lock_for_recovery(id, held_id, id_lock)) return;
  // Another recovery may have put it in order meanwhile.
  if (!area->has(item) || area->has(work_lock_name(item))) return;
  std::optional<HeldFolder> packs = open_packs();
  if (!packs) return;
  if (!packs->has(id)) {
    // Should it fail (another file system), the copy stays as it is, for
    // the next run.
    (void)area->rename(item, *packs, id, RenameMode::kNoReplace);
    return;
  }
  // Its lock file, empty, says from now on that what a removal leaves is
  // to be removed, never put back.
  std::optional<PackLock> lock =
      take_free_lock(area, work_lock_name(item), LockFileLife::kStaysWithItem);
  if (lock) (void)area->remove(item);
}

void recover_area(const std::shared_ptr<const WorkArea>& area, AreaAge age,
                  std::string_view held_id) {
  const std::vector<std::string> names = area->names();
  const std::set<std::string> present(names.begin(), names.end());
  for (const std::string& name : names) {
    if (is_id_lock_name(name)) {
      // A lock file that nothing holds goes as it is released.
      (void)take_free_lock(area, name, LockFileLife::kGoesWithLock);
      continue;
    }
    if (name.ends_with(".lock")) {
      // A lock with its item is handled with the item; one whose item is
      // gone goes as it is released.
      const std::optional<std::string_view> item = locked_work_item(name);
      if (item && !present.contains(std::string(*item)))
        (void)take_free_lock(area, name, LockFileLife::kStaysWithItem);
      continue;
    }
    // Whatever else lies here is not this program's, and stays.
    if (!is_work_item_name(name)) continue;
    if (age == AreaAge::kEarlier && !present.contains(work_lock_name(name))) {
      if (std::optional<std::string> id = aside_pack_id(name)) {
        recover_unnoted_aside(area, name, *id, held_id);
        continue;
      }
    }
    std::optional<PackLock> lock = take_free_lock(area, work_lock_name(name),
                                                  LockFileLife::kStaysWithItem);
    if (!lock) continue;  // a running job's, or unreadable
    recover_item(*area, name, *lock, held_id);
  }
}

}  // namespace

void recover_staging(std::string_view held_id) {
  const std::pair<fs::path, AreaAge> areas[] = {
      {staging_dir(), AreaAge::kCurrent},
      {legacy_staging_dir(), AreaAge::kEarlier}};
  for (const auto& [path, age] : areas) {
    // A work area that is missing, a link or no folder holds nothing of
    // this program's: it is not looked into.
    auto area = open_work_area(path, FolderCreate::kNo);
    if (area) recover_area(*area, age, held_id);
  }
}

}  // namespace kv
