// The library of installed packs: packs/<id> folders, their reading, and
// the work area beside them.
#ifndef KESTROVA_PACKS_PACK_LIBRARY_H_
#define KESTROVA_PACKS_PACK_LIBRARY_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "packs/pack_info.h"

namespace kv {

// "{process id}-{nanoseconds since 1970}" for a fresh work name. The time
// has a 100 ns resolution (it ends in "00"); within one process every call
// answers a larger number than the one before, so two names never clash.
std::string unique_suffix();

// The installed pack in `folder`, named `id`, or nullopt when the folder
// holds no pack.json that reads as UTF-8 JSON, or no presets folder.
// Unreadable parts only leave fields empty or smaller; never fails
// otherwise.
std::optional<PackInfo> read_installed_pack(const std::filesystem::path& folder,
                                            const std::string& id);

enum class CountJson { kNo, kYes };

// Adds the sizes of all files below `folder` to `size` and, with
// CountJson::kYes, the number of files whose extension is "json" (any ASCII
// case) to `count`. Links are counted as entries (their own size) and never
// descended into. A folder that can't be listed adds nothing.
void count_folder(const std::filesystem::path& folder, uint64_t& size,
                  uint32_t& count, CountJson count_json);

// Adds what `count_folder` would for the pack folder `folder`, leaving out
// its top-level entry "presets": folders (links followed at this level)
// through count_folder, other entries by their own size.
void count_pack_folder_rest(const std::filesystem::path& folder, uint64_t& size,
                            uint32_t& count);

// The name of the next entry of `listing` that is a folder (links
// followed), skipping unreadable entries and files; nullopt once the
// listing is exhausted.
std::optional<std::string> next_subfolder_name(
    std::filesystem::directory_iterator& listing);

// Sorts by the full Unicode lower case of the name, comparing bytes;
// packs with equal keys keep their order.
void sort_packs_by_name(std::vector<PackInfo>& packs);

// Where tests step into a delete_pack.
struct DeleteHooks {
  // Called under the id's lock, with the pack found, before it is moved
  // out of the packs folder.
  std::function<void()> before_move;
};

// delete_pack (pack_commands.h) with `hooks`.
Result<void> delete_pack(const std::string& id, const DeleteHooks& hooks);

}  // namespace kv

#endif  // KESTROVA_PACKS_PACK_LIBRARY_H_
