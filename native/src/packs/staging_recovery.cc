#include "packs/staging_recovery.h"

#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "bridge/folders.h"
#include "core/path_text.h"
#include "packs/pack_id.h"
#include "packs/pack_library.h"
#include "packs/pack_lock.h"
#include "packs/swap.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The id in a moved-aside copy's name, "{id}-old-{pid}-{nanos}", for a copy
// left without a lock note (by a version of the program that had no work
// locks); "" for any other name.
std::string id_of_unnoted_aside(std::string_view name) {
  for (int group = 0; group < 2; ++group) {
    const size_t dash = name.rfind('-');
    if (dash == std::string_view::npos || !all_digits(name.substr(dash + 1))) {
      return "";
    }
    name = name.substr(0, dash);
  }
  constexpr std::string_view kOld = "-old";
  if (!name.ends_with(kOld)) return "";
  std::string id(name.substr(0, name.size() - kOld.size()));
  return is_valid_pack_id(id) ? id : "";
}

bool is_missing(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

// Puts the moved-aside copy `item` of pack `id` back when packs/<id> is
// missing. True when the copy is to stay where it now is: put back, or
// left for the next run because a running job holds the id.
bool restore_aside(const fs::path& item, const std::string& id,
                   std::string_view held_id) {
  std::optional<PackLock> id_lock;
  if (id != held_id) {
    auto taken = take_lock_file(pack_id_lock_path(id), LockWait::kDontWait);
    // A running job on the id decides; this copy waits for the next run.
    if (!taken || !*taken) return true;
    id_lock = std::move(**taken);
  }
  const fs::path destination = packs_dir() / id;
  if (!is_missing(destination)) return false;
  std::error_code ec;
  fs::create_directories(packs_dir(), ec);
  return rename_no_replace(item, destination).has_value();
}

// `item` belongs to no running job, and `lock` is its lock now.
void recover_item(const fs::path& item, const PackLock& lock,
                  std::string_view held_id) {
  std::error_code ec;
  if (is_missing(item)) return;
  std::string id = restore_id_of_note(lock.read_note());
  if (id.empty() && lock.read_note().empty()) {
    id = id_of_unnoted_aside(path_to_utf8(item.filename()));
  }
  if (!id.empty() && restore_aside(item, id, held_id)) return;
  fs::remove_all(item, ec);
}

}  // namespace

void recover_staging(std::string_view held_id) {
  const fs::path staging = staging_dir();
  std::vector<fs::path> paths;
  std::error_code ec;
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end;
       it.increment(ec)) {
    paths.push_back(it->path());
  }
  std::set<std::string> present;
  for (const fs::path& path : paths) {
    present.insert(path_to_utf8(path.filename()));
  }
  constexpr std::string_view kLock = ".lock";
  constexpr std::string_view kIdLock = ".idlock";
  for (const fs::path& path : paths) {
    // Only ASCII matters in the names that this program makes.
    const std::string name = path_to_utf8(path.filename());
    if (name.ends_with(kIdLock) ||
        (name.ends_with(kLock) &&
         !present.contains(name.substr(0, name.size() - kLock.size())))) {
      // A lock file that nothing holds any more goes as it is released.
      (void)take_lock_file(path, LockWait::kDontWait);
      continue;
    }
    if (name.ends_with(kLock)) continue;  // handled with its item
    auto lock = take_lock_file(work_lock_path(path), LockWait::kDontWait);
    if (!lock || !*lock) continue;  // a running job's, or unreadable
    recover_item(path, **lock, held_id);
  }
}

}  // namespace kv
