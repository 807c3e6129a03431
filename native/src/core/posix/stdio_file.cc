#include "core/stdio_file.h"

#include <cerrno>

#include "core/os_error.h"

namespace kv {

StdioFile open_stdio_file(const std::filesystem::path& path,
                          FileAccess access) {
  // "e": close-on-exec.
  const char* mode = access == FileAccess::kRead ? "rbe" : "wbe";
  return StdioFile(std::fopen(path.c_str(), mode));
}

std::string open_error_text() { return os_error_text(errno); }

void use_binary_standard_streams() {}

}  // namespace kv
