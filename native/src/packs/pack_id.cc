#include "packs/pack_id.h"

#include "packs/windows_device_name.h"

namespace kv {
namespace {

constexpr size_t kMaxIdBytes = 64;
constexpr std::string_view kLockSuffix = ".lock";
constexpr std::string_view kIdLockSuffix = ".idlock";
constexpr std::string_view kAsideMark = "-old";

bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9');
}

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The characters of pack ids, of any length.
bool has_id_characters(std::string_view s) {
  if (s.empty() || !is_ascii_alnum(s[0])) return false;
  for (char c : s.substr(1)) {
    if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

// `name` without its "-{digits}-{digits}" ending; nullopt without one.
std::optional<std::string_view> without_suffix(std::string_view name) {
  for (int group = 0; group < 2; ++group) {
    const size_t dash = name.rfind('-');
    if (dash == std::string_view::npos || !is_digits(name.substr(dash + 1)))
      return std::nullopt;
    name = name.substr(0, dash);
  }
  return name;
}

}  // namespace

bool is_valid_pack_id(std::string_view id) {
  if (!is_recorded_pack_id(id)) return false;
  // Windows drops a name's trailing dots and opens a device for a device
  // name with any extension: such an id would name another pack's folder,
  // or none. Packs are made for Windows, so the rule holds everywhere.
  if (id.back() == '.') return false;
  return !is_windows_device_stem(id.substr(0, id.find('.')));
}

bool is_recorded_pack_id(std::string_view id) {
  return id.size() <= kMaxIdBytes && has_id_characters(id);
}

bool is_work_item_name(std::string_view name) {
  // The head is an id, or an id followed by "-old" or "-delete" (which has
  // the form of an id too, if a longer one).
  const std::optional<std::string_view> head = without_suffix(name);
  return head && has_id_characters(*head) &&
         head->size() <= kMaxIdBytes + std::string_view("-delete").size();
}

std::optional<std::string_view> locked_work_item(std::string_view name) {
  if (!name.ends_with(kLockSuffix)) return std::nullopt;
  const std::string_view item =
      name.substr(0, name.size() - kLockSuffix.size());
  if (!is_work_item_name(item)) return std::nullopt;
  return item;
}

bool is_id_lock_name(std::string_view name) {
  return name.ends_with(kIdLockSuffix) &&
         is_recorded_pack_id(
             name.substr(0, name.size() - kIdLockSuffix.size()));
}

std::optional<std::string> aside_pack_id(std::string_view name) {
  const std::optional<std::string_view> head = without_suffix(name);
  if (!head || !head->ends_with(kAsideMark)) return std::nullopt;
  const std::string_view id = head->substr(0, head->size() - kAsideMark.size());
  if (!is_valid_pack_id(id)) return std::nullopt;
  return std::string(id);
}

}  // namespace kv
