/*
 * Converts between filesystem paths and UTF-8 text on POSIX, where a path's native form is a plain
 * byte string.
 */
#include "core/path_text.h"

#include "core/text.h"

namespace kv {

std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(std::string(utf8));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  // Ill-formed bytes in the path become replacement characters, so this text may not name the same
  // file.
  return utf8_lossy(path.native());
}

std::optional<std::string> path_to_exact_text(
    const std::filesystem::path& path) {
  // Always has a value here, because the native bytes are the exact text whatever their encoding.
  return path.native();
}

}  // namespace kv
