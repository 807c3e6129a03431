// Removing a folder tree without ever following a link, at any depth.
#ifndef KESTROVA_CORE_REMOVE_TREE_H_
#define KESTROVA_CORE_REMOVE_TREE_H_

#include <filesystem>

#include "core/result.h"

namespace kv {

// Removes `path` and, when it is a folder, everything below it. A link met
// anywhere (a symbolic link, or on Windows a junction or any other reparse
// point that stands for another name), `path` itself included, is removed
// as a link: what it points to stays. The folders below are moved up into
// `path` as they are reached, so that the removal never opens more than
// two folders at once nor forms a path longer than three names below
// `path`, however deep the tree. Goes on past failures: whatever can't be
// removed stays where it is, and the first failure is answered as the
// system's error text. A missing `path` is no failure.
Result<void> remove_tree(const std::filesystem::path& path);

}  // namespace kv

#endif  // KESTROVA_CORE_REMOVE_TREE_H_
