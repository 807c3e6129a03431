// The rule for pack ids, which name folders and files on disk.
#ifndef KESTROVA_PACKS_PACK_ID_H_
#define KESTROVA_PACKS_PACK_ID_H_

#include <string_view>

namespace kv {

// True for 1 to 64 bytes: an ASCII letter or digit, then ASCII letters,
// digits, "-", "." or "_". Such an id never holds a separator or a drive
// colon, never begins with a dot, and is never "." or "..".
bool is_valid_pack_id(std::string_view id);

}  // namespace kv

#endif  // KESTROVA_PACKS_PACK_ID_H_
