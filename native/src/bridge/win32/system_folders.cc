#include "bridge/system_folders.h"

#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <shlobj.h>

namespace kv {

std::optional<std::filesystem::path> system_local_app_data() {
  PWSTR path = nullptr;
  // KF_FLAG_DONT_VERIFY: the folder is named even when it does not exist
  // yet; whoever writes there makes it.
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData,
                                          KF_FLAG_DONT_VERIFY, nullptr, &path);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(hr) && path != nullptr) folder = std::filesystem::path(path);
  CoTaskMemFree(path);
  if (folder && !folder->is_absolute()) return std::nullopt;
  return folder;
}

}  // namespace kv
