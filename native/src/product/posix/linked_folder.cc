/*
 * Reads the entry's own status without following it; any error counts as no link.
 */
#include "product/linked_folder.h"

#include <system_error>

namespace kv {

bool is_linked_entry(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::file_status own = std::filesystem::symlink_status(path, ec);
  return !ec && std::filesystem::is_symlink(own);
}

}  // namespace kv
