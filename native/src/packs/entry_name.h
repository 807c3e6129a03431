// Which archive entries the installer may write, and where.
#ifndef KESTROVA_PACKS_ENTRY_NAME_H_
#define KESTROVA_PACKS_ENTRY_NAME_H_

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace kv {

// The most names that an entry's path below the pack root may have, its
// own name included ("presets/Looks/a.json" has 3). Real packs stay far
// below it; a deeper entry is skipped like an unsafe name, so that no tree
// the installer makes is too deep to walk or remove.
inline constexpr size_t kMaxEntryDepth = 64;

// The part of entry `name` below the pack root `root`, or nullopt when the
// entry must be skipped: the name holds a NUL; read with "/" and "\" as
// separators it starts at a root or a drive ("/x", "\x", "C:x") or climbs
// above its start with ".."; it does not begin with the root or equals it;
// or the rest holds a backslash, starts at a root or drive, begins with a
// "." piece, holds a ".." piece anywhere, or has more than kMaxEntryDepth
// plain pieces.
std::optional<std::string_view> entry_rest(std::string_view name,
                                           std::string_view root);

// The plain pieces of a rest that passed entry_rest: split at "/", with
// empty and "." pieces dropped.
std::vector<std::string_view> rest_pieces(std::string_view rest);

}  // namespace kv

#endif  // KESTROVA_PACKS_ENTRY_NAME_H_
