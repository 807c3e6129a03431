// The rule for pack ids, which name folders and files on disk.
#ifndef KESTROVA_PACKS_PACK_ID_H_
#define KESTROVA_PACKS_PACK_ID_H_

#include <string_view>

namespace kv {

// True for 1 to 64 bytes: an ASCII letter or digit, then ASCII letters,
// digits, "-", "." or "_", not ending in "." and whose part before the
// first "." is no Windows device name (con, nul, com1, ...; any letter
// case). Such an id never holds a separator or a drive colon, never begins
// with a dot, is never "." or "..", and names one folder of its own on
// every platform (on Windows, ids that differ only in letter case name the
// same one).
bool is_valid_pack_id(std::string_view id);

}  // namespace kv

#endif  // KESTROVA_PACKS_PACK_ID_H_
