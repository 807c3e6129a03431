/*
 * Converts between UTF-8 text and Windows' UTF-16 paths.
 */
#include "core/path_text.h"

#include "core/win32/wide.h"

namespace kv {

std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(widen(utf8));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  return narrow(path.native());
}

std::optional<std::string> path_to_exact_text(
    const std::filesystem::path& path) {
  // The text is narrowed, then widened back. Any difference means the path has no exact UTF-8
  // form, and nullopt is returned instead of altered text.
  std::string text = narrow(path.native());
  // An unpaired surrogate came back as U+FFFD.
  if (widen(text) != path.native()) return std::nullopt;
  return text;
}

}  // namespace kv
