// The description of one pack, as the page sees it.
#ifndef KESTROVA_PACKS_PACK_INFO_H_
#define KESTROVA_PACKS_PACK_INFO_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_writer.h"

namespace kv {

// One inspected or installed pack. Built whole by a reader or not at all:
// id is a valid pack id, name is never empty, no category is empty.
struct PackInfo {
  std::string id;
  std::string name;
  std::string version;
  std::vector<std::string> categories;
  uint32_t presets = 0;
  uint64_t size = 0;
  std::optional<std::string> cover;  // a data URL
};

// The names a pack's cover picture may have, in the order they are tried.
inline constexpr std::array<std::string_view, 4> cover_file_names = {
    "cover.png", "cover.jpg", "cover.jpeg", "cover.webp"};

// A cover counts only up to this many bytes, which bounds the data URL that
// goes to the page; a larger one is treated as absent.
inline constexpr uint64_t kMaxCoverBytes = 2 * 1024 * 1024;

// pack.json is read whole into memory, so it is refused past this size,
// however it is stored: a few lines describe a pack, and a deflated entry
// can inflate to thousands of times its stored size.
inline constexpr uint64_t kMaxPackJsonBytes = 1024 * 1024;

// Writes {"id","name","version","categories","presets","size","cover"}.
void serialize_pack_info(const PackInfo& info, JsonWriter& w);

// Writes the member "categories" (key and array) into the object that `w`
// is writing.
void serialize_categories(const std::vector<std::string>& categories,
                          JsonWriter& w);

}  // namespace kv

#endif  // KESTROVA_PACKS_PACK_INFO_H_
