// Whether a folder entry is a link to somewhere else (one implementation
// per platform).
#ifndef KESTROVA_PRODUCT_LINKED_FOLDER_H_
#define KESTROVA_PRODUCT_LINKED_FOLDER_H_

#include <filesystem>

namespace kv {

// True when the entry `path` itself, read without following it, is a link:
// a symbolic link on POSIX; on Windows a reparse point whose tag has the
// name-surrogate bit (0x20000000), as symbolic links and junctions have.
// False when the entry can't be read. Never fails.
bool is_linked_entry(const std::filesystem::path& path);

}  // namespace kv

#endif  // KESTROVA_PRODUCT_LINKED_FOLDER_H_
