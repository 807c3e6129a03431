/*
 * Writes a PackInfo as one JSON object through a JsonWriter, with its categories as an array
 * member.
 */
#include "packs/pack_info.h"

namespace kv {

void serialize_categories(const std::vector<std::string>& categories,
                          JsonWriter& w) {
  w.key("categories");
  w.begin_array();
  for (const auto& c : categories) w.string(c);
  w.end_array();
}

void serialize_pack_info(const PackInfo& info, JsonWriter& w) {
  w.begin_object();
  w.key("id");
  w.string(info.id);
  w.key("name");
  w.string(info.name);
  w.key("version");
  w.string(info.version);
  serialize_categories(info.categories, w);
  w.key("presets");
  w.number(info.presets);
  w.key("size");
  w.number(info.size);
  w.key("cover");
  // The "cover" key is written either way: an absent cover becomes null, so the object always has
  // all seven members.
  if (info.cover) {
    w.string(*info.cover);
  } else {
    w.null();
  }
  w.end_object();
}

}  // namespace kv
