// Windows has no atomic exchange of two folders: the installer swaps with
// two renames, and the recovery of the work area mends a process that ended
// between them.
#include "packs/swap.h"

#include <windows.h>

#include "core/win32/windows_error.h"

namespace kv {

Result<Exchange> exchange_paths(const std::filesystem::path&,
                                const std::filesystem::path&) {
  return Exchange::kUnsupported;
}

Result<void> rename_no_replace(const std::filesystem::path& from,
                               const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing `to` makes it fail.
  if (MoveFileExW(from.c_str(), to.c_str(), 0)) return {};
  return Fail(last_windows_error_text());
}

}  // namespace kv
