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

int64_t stdio_tell(FILE* file) { return ftello(file); }

bool stdio_seek(FILE* file, int64_t offset, SeekFrom from) {
  return fseeko(file, static_cast<off_t>(offset),
                from == SeekFrom::kStart ? SEEK_SET : SEEK_END) == 0;
}

std::string open_error_text() { return os_error_text(errno); }

void use_binary_standard_streams() {}

}  // namespace kv
