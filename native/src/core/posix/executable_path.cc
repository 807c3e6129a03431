/*
 * Reads the /proc/self/exe link; any error or an empty target gives nullopt.
 */
#include "core/executable_path.h"

#include <system_error>

namespace kv {

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  std::filesystem::path exe =
      std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

}  // namespace kv
