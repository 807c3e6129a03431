#include "core/path_text.h"

#include "core/win32/wide.h"

namespace kv {

std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(widen(utf8));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  return narrow(path.native());
}

}  // namespace kv
