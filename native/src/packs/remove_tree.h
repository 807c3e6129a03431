// Removing a folder tree without ever following a link.
#ifndef KESTROVA_PACKS_REMOVE_TREE_H_
#define KESTROVA_PACKS_REMOVE_TREE_H_

#include <filesystem>

namespace kv {

// Removes `path` and, when it is a folder, everything below it. A link met
// anywhere (a symbolic link, or on Windows a junction or any other reparse
// point that stands for another name), `path` itself included, is removed
// as a link: what it points to stays. Failures are ignored; whatever can't
// be removed stays where it is.
void remove_tree(const std::filesystem::path& path);

}  // namespace kv

#endif  // KESTROVA_PACKS_REMOVE_TREE_H_
