// The rules for pack ids, which name folders and files on disk, and for
// the names that jobs on packs leave in a work area: one place for both,
// so that what a pack may be called and what the recovery may meet on disk
// are never mixed up.
#ifndef KESTROVA_PACKS_PACK_ID_H_
#define KESTROVA_PACKS_PACK_ID_H_

#include <optional>
#include <string>
#include <string_view>

namespace kv {

// The ids a pack may have: 1 to 64 bytes, an ASCII letter or digit, then
// ASCII letters, digits, "-", "." or "_", not ending in "." and whose part
// before the first "." is no Windows device name (con, nul, com1, ...; any
// letter case). Such an id never holds a separator or a drive colon, never
// begins with a dot, is never "." or "..", and names one folder of its own
// on every platform (on Windows, ids that differ only in letter case name
// the same one).
bool is_valid_pack_id(std::string_view id);

// The ids that this version or an earlier one may have written into names
// on disk: those of is_valid_pack_id, and also ids ending in "." or
// beginning with a device name, which earlier versions let a pack have.
// Only for knowing leftovers again; a pack is never given such an id.
bool is_recorded_pack_id(std::string_view id);

// True when `name` has the form of a work item that a job makes in a work
// area: "{id}-{suffix}" (a work folder), "{id}-old-{suffix}" (an installed
// copy moved aside) or "{id}-delete-{suffix}" (a pack being deleted), where
// the id is a recorded pack id and the suffix unique_suffix()'s
// "{digits}-{digits}".
bool is_work_item_name(std::string_view name);

// The work item whose lock file is `name` ("{item}.lock", the item being a
// work item name); nullopt for any other name.
std::optional<std::string_view> locked_work_item(std::string_view name);

// True when `name` has the form of an id lock file, "{id}.idlock" of a
// recorded pack id.
bool is_id_lock_name(std::string_view name);

// The pack id of a moved-aside copy's name, "{id}-old-{suffix}", when that
// id is a valid pack id; nullopt for any other name. The work folder of a
// pack whose id ends in "-old" has the same form, so the name alone never
// proves a copy.
std::optional<std::string> aside_pack_id(std::string_view name);

}  // namespace kv

#endif  // KESTROVA_PACKS_PACK_ID_H_
