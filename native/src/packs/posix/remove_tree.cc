#include "packs/remove_tree.h"

#include <system_error>

namespace kv {

void remove_tree(const std::filesystem::path& path) {
  // On POSIX systems the standard library removes symbolic links as links.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace kv
