/*
 * Decides whether an archive entry name may be placed below a pack root, and splits an accepted
 * rest into path pieces. entry_rest screens the whole name with both separators, strips the root,
 * then screens the rest with "/" only. rest_pieces expects a rest that has already passed
 * entry_rest.
 */
#include "packs/entry_name.h"

namespace kv {
namespace {

bool starts_at_root_or_drive(std::string_view s, bool backslash_too) {
  if (s.empty()) return false;
  if (s[0] == '/' || (backslash_too && s[0] == '\\')) return true;
  const char c = s[0];
  const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return letter && s.size() >= 2 && s[1] == ':';
}

// Whether ".." pieces ever climb above the start, with both separators.
bool stays_enclosed(std::string_view name) {
  // depth counts plain pieces: "a/../.." goes 1, 0, -1 and fails, while "a/./b/.." ends at 1 and
  // passes.
  long depth = 0;
  size_t start = 0;
  // The <= lets the piece after the last separator be read; start then moves past the end and
  // stops the loop.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view piece = name.substr(start, end - start);
    if (piece == "..") {
      if (--depth < 0) return false;
    } else if (!piece.empty() && piece != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

std::optional<std::string_view> entry_rest(std::string_view name,
                                           std::string_view root) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (starts_at_root_or_drive(name, true) || !stays_enclosed(name)) {
    return std::nullopt;
  }
  // A name equal to the root is the root itself and not an entry inside it.
  if (name.substr(0, root.size()) != root || name.size() == root.size()) {
    return std::nullopt;
  }
  const std::string_view rest = name.substr(root.size());
  if (rest.find('\\') != std::string_view::npos) return std::nullopt;
  if (starts_at_root_or_drive(rest, false)) return std::nullopt;
  bool first = true;
  size_t depth = 0;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view piece = rest.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    if (piece == "..") return std::nullopt;
    // Only a leading "." is refused; "a/./b" passes and counts two pieces.
    if (piece == "." && first) return std::nullopt;
    if (piece != ".") {
      first = false;
      if (++depth > kMaxEntryDepth) return std::nullopt;
    }
  }
  return rest;
}

std::vector<std::string_view> rest_pieces(std::string_view rest) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view piece = rest.substr(start, end - start);
    if (!piece.empty() && piece != ".") pieces.push_back(piece);
    start = end + 1;
  }
  return pieces;
}

}  // namespace kv
