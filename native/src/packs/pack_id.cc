#include "packs/pack_id.h"

#include "packs/windows_device_name.h"

namespace kv {
namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9');
}

}  // namespace

bool is_valid_pack_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  if (!is_ascii_alnum(id[0])) return false;
  for (char c : id.substr(1)) {
    if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != '_') return false;
  }
  // Windows drops a name's trailing dots and opens a device for a device
  // name with any extension: such an id would name another pack's folder,
  // or none. Packs are made for Windows, so the rule holds everywhere.
  if (id.back() == '.') return false;
  return !is_windows_device_stem(id.substr(0, id.find('.')));
}

}  // namespace kv
