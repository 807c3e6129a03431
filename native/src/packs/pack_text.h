// Small text rules shared by the pack file reader and the installed-pack
// reader: pack.json members, category names, cover names and the cover's
// data URL.
#ifndef KESTROVA_PACKS_PACK_TEXT_H_
#define KESTROVA_PACKS_PACK_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.h"

namespace kv {

// The member `key` of `value` when `value` is an object whose first member
// of that exact name is a string, trimmed of Unicode white space; "" for
// anything else (missing, null, a number, not an object at all).
std::string json_text_field(const JsonValue& value, std::string_view key);

// A preset folder's name as a category: leading ASCII digits followed by a
// space are dropped ("01 Shapes" -> "Shapes"; "3D Text", "2024" and
// "01_Shapes" stay), then white space is trimmed at both ends.
std::string strip_order_prefix(std::string_view folder_name);

// Appends `name` to `list` unless it is empty or equals an entry of the
// list after ASCII case folding (the earlier entry wins).
void push_category(std::vector<std::string>& list, std::string name);

// The categories of a pack: `category` alone when it is not empty;
// otherwise the folder names sorted by bytes (stable), each taken through
// strip_order_prefix and push_category.
std::vector<std::string> pack_categories(std::string category,
                                         std::vector<std::string> folders);

// True when `name` is one of cover_file_names, ignoring ASCII case.
bool is_cover_name(std::string_view name);

// "data:{type};base64,{bytes}" with the type from the name's ending:
// ".png" image/png, ".webp" image/webp, anything else image/jpeg.
std::string image_data_url(std::string_view file_name, std::string_view bytes);

}  // namespace kv

#endif  // KESTROVA_PACKS_PACK_TEXT_H_
