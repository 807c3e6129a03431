#include "core/fault.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kv {

void fatal(std::string_view message) {
  // One write, so the line is never interleaved with another thread's.
  std::string line(message);
  line += '\n';
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
  std::_Exit(101);
}

}  // namespace kv
