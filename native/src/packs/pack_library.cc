#include "packs/pack_library.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <system_error>
#include <thread>
#include <vector>

#include "bridge/folders.h"
#include "core/fault.h"
#include "core/held_folder.h"
#include "core/json_reader.h"
#include "core/os_error.h"
#include "core/path_text.h"
#include "core/process.h"
#include "core/small_file.h"
#include "core/text.h"
#include "packs/pack_commands.h"
#include "packs/pack_id.h"
#include "packs/pack_lock.h"
#include "packs/pack_text.h"
#include "packs/staging_recovery.h"
#include "packs/work_area.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

// Threads that list_packs reads packs on, its own included.
constexpr size_t kListThreads = 4;

std::optional<std::string> read_cover_file(const fs::path& folder) {
  for (std::string_view name : cover_file_names) {
    const fs::path path = folder / name;
    // Links are followed, and only regular files count: a folder named
    // cover.png is passed over, and so is one too large.
    auto bytes = read_small_file(path, kMaxCoverBytes);
    if (!bytes) continue;
    return image_data_url(name, *bytes);
  }
  return std::nullopt;
}

}  // namespace

std::string unique_suffix() {
  static std::atomic<uint64_t> last{0};
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ticks =
      std::chrono::duration_cast<
          std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(since_epoch)
          .count();
  uint64_t nanos = ticks > 0 ? static_cast<uint64_t>(ticks) * 100 : 0;
  uint64_t prev = last.load();
  for (;;) {
    const uint64_t next = nanos > prev ? nanos : prev + 100;
    if (last.compare_exchange_weak(prev, next)) {
      nanos = next;
      break;
    }
  }
  return std::to_string(current_process_id()) + "-" + std::to_string(nanos);
}

std::optional<PackInfo> read_installed_pack(const fs::path& folder,
                                            const std::string& id) {
  // Whatever lies on the disk is outside input too: a giant pack.json, or
  // one that is a FIFO or a device, reads as no pack.json at all.
  auto text = read_small_file(folder / "pack.json", kMaxPackJsonBytes);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  std::error_code ec;
  if (!fs::is_directory(folder / "presets", ec)) return std::nullopt;
  std::string_view body = *text;
  while (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  auto json = parse_json(body, 127);
  if (!json) return std::nullopt;

  PackInfo info;
  info.id = id;
  count_folder(folder / "presets", info.size, info.presets, CountJson::kYes);
  count_pack_folder_rest(folder, info.size, info.presets);

  std::string category = json_text_field(*json, "category");
  std::vector<std::string> folders;
  if (category.empty()) {
    fs::directory_iterator listing(folder / "presets", ec);
    if (!ec) {
      while (auto name = next_subfolder_name(listing)) {
        folders.push_back(std::move(*name));
      }
    }
  }
  info.categories = pack_categories(std::move(category), std::move(folders));
  info.cover = read_cover_file(folder);
  info.name = json_text_field(*json, "name");
  if (info.name.empty()) info.name = id;
  info.version = json_text_field(*json, "version");
  return info;
}

std::optional<std::string> next_subfolder_name(
    fs::directory_iterator& listing) {
  std::error_code ec;
  while (listing != fs::directory_iterator()) {
    const fs::directory_entry& entry = *listing;
    const bool is_folder = entry.is_directory(ec);
    std::optional<std::string> name;
    if (!ec && is_folder) name = path_to_utf8(entry.path().filename());
    listing.increment(ec);
    if (ec) listing = fs::directory_iterator();
    if (name) return name;
  }
  return std::nullopt;
}

void sort_packs_by_name(std::vector<PackInfo>& packs) {
  std::vector<std::pair<std::string, PackInfo>> keyed;
  keyed.reserve(packs.size());
  for (auto& p : packs) keyed.emplace_back(unicode_lower(p.name), std::move(p));
  std::stable_sort(
      keyed.begin(), keyed.end(),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  packs.clear();
  for (auto& k : keyed) packs.push_back(std::move(k.second));
}

std::vector<PackInfo> list_packs() {
  struct Candidate {
    fs::path folder;
    std::string id;
    std::optional<PackInfo> info;
  };
  std::vector<Candidate> candidates;
  std::error_code ec;
  fs::directory_iterator listing(packs_dir(), ec);
  if (ec) return {};
  for (; listing != fs::directory_iterator(); listing.increment(ec)) {
    if (ec) break;
    std::string name = path_to_utf8(listing->path().filename());
    if (!is_valid_pack_id(name)) continue;
    if (!listing->is_directory(ec) || ec) continue;
    candidates.push_back({listing->path(), std::move(name), std::nullopt});
  }

  // Each pack is a walk of its own tree, mostly waiting on the file system:
  // a few threads read packs side by side, each taking the next one left.
  std::atomic<size_t> next = 0;
  auto read_some = [&] {
    for (size_t i = next++; i < candidates.size(); i = next++) {
      candidates[i].info =
          read_installed_pack(candidates[i].folder, candidates[i].id);
    }
  };
  const size_t helpers = std::min<size_t>(
      kListThreads - 1, candidates.size() > 1 ? candidates.size() - 1 : 0);
  std::vector<std::thread> threads;
  try {
    for (size_t t = 0; t < helpers; ++t) threads.emplace_back(read_some);
  } catch (const std::system_error& e) {
    fatal(std::string("OS can't spawn worker thread: ") + e.what());
  }
  read_some();
  for (std::thread& t : threads) t.join();

  std::vector<PackInfo> packs;
  packs.reserve(candidates.size());
  for (Candidate& c : candidates) {
    if (c.info) packs.push_back(std::move(*c.info));
  }
  sort_packs_by_name(packs);
  return packs;
}

Result<void> delete_pack(const std::string& id) {
  return delete_pack(id, DeleteHooks{});
}

Result<void> delete_pack(const std::string& id, const DeleteHooks& hooks) {
  if (!is_valid_pack_id(id)) return Fail("\"" + id + "\" is not a pack id");
  auto not_installed = [&] {
    return Fail("Pack \"" + id + "\" is not installed");
  };
  std::error_code ec;
  if (!fs::is_directory(packs_dir() / id, ec)) return not_installed();
  // An installation of the same id, in any process, finishes first; then
  // the pack is looked at again, in the packs folder held from now on (a
  // link to another disk followed).
  KV_ASSIGN_OR_RETURN(PackIdLock id_lock, lock_pack_id(id));
  recover_staging(id);
  Result<HeldFolder> packs =
      HeldFolder::open(packs_dir(), FolderCreate::kNo, FolderLinks::kFollow);
  if (!packs || packs->kind(id, FolderLinks::kFollow) != EntryKind::kFolder)
    return not_installed();
  if (hooks.before_move) hooks.before_move();
  const WorkArea& area = *id_lock.lock.area();
  const std::string target = id + "-delete-" + unique_suffix();
  // An empty lock file: it needs no room on the disk, and a full disk is
  // when packs get deleted.
  KV_ASSIGN_OR_RETURN(PackLock target_lock,
                      lock_work_item(id_lock.lock.area(), target, ""));
  if (auto moved = packs->rename(id, area, target, RenameMode::kNoReplace);
      !moved) {
    return Fail("Can't remove pack \"" + id + "\": " + moved.error());
  }
  // The pack is out of the library, and stays out after a power cut. Its
  // removal from the work area is housekeeping: what can't be removed
  // keeps its lock file, noted for removal, and goes at the next recovery.
  // Neither decides the answer.
  (void)packs->sync();
  (void)area.remove(target);
  return {};
}

}  // namespace kv
