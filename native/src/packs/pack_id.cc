#include "packs/pack_id.h"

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
  return true;
}

}  // namespace kv
