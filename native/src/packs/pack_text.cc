/*
 * Small text rules for pack descriptions: reading trimmed string members from pack.json, turning
 * preset folder names into categories, recognising cover file names and encoding cover bytes as a
 * data URL. When pack.json gives no category, pack_categories builds the list from folder names
 * using strip_order_prefix and push_category.
 */
#include "packs/pack_text.h"

#include <algorithm>

#include "core/base64.h"
#include "core/text.h"
#include "packs/pack_info.h"

namespace kv {

std::string json_text_field(const JsonValue& value, std::string_view key) {
  const JsonValue* member = value.find(key);
  if (member == nullptr || !member->is_string()) return "";
  return std::string(trim_white_space(member->as_string()));
}

// "01 Shapes" gives rest " Shapes" and then "Shapes". "2024" has no character after its digits and
// stays as it is. In "3D Text" a 'D' follows the digit, so nothing is dropped.
std::string strip_order_prefix(std::string_view folder_name) {
  size_t digits = 0;
  while (digits < folder_name.size() && folder_name[digits] >= '0' &&
         folder_name[digits] <= '9') {
    ++digits;
  }
  std::string_view rest = folder_name;
  if (digits > 0 && digits < folder_name.size() && folder_name[digits] == ' ') {
    rest = folder_name.substr(digits);
  }
  return std::string(trim_white_space(rest));
}

void push_category(std::vector<std::string>& list, std::string name) {
  if (name.empty()) return;
  for (const auto& entry : list) {
    // "shapes" is dropped when "Shapes" is already in the list.
    if (ascii_iequals(entry, name)) return;
  }
  list.push_back(std::move(name));
}

std::vector<std::string> pack_categories(std::string category,
                                         std::vector<std::string> folders) {
  if (!category.empty()) return {std::move(category)};
  // std::string compares bytes as unsigned char, which is UTF-8 order.
  std::stable_sort(folders.begin(), folders.end());
  std::vector<std::string> out;
  for (const auto& folder : folders) {
    push_category(out, strip_order_prefix(folder));
  }
  return out;
}

bool is_cover_name(std::string_view name) {
  return std::any_of(
      cover_file_names.begin(), cover_file_names.end(),
      [&](std::string_view c) { return ascii_iequals(c, name); });
}

std::string image_data_url(std::string_view file_name, std::string_view bytes) {
  const char* type = "image/jpeg";
  // Letter case is ignored, so "COVER.PNG" is given the type image/png.
  if (ascii_iends_with(file_name, ".png")) {
    type = "image/png";
  } else if (ascii_iends_with(file_name, ".webp")) {
    type = "image/webp";
  }
  std::string out = "data:";
  out += type;
  out += ";base64,";
  append_base64(out, bytes);
  return out;
}

}  // namespace kv
