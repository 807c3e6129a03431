/*
 * Derives AppData/Local under the current user's home folder from the password database; nullopt
 * when the lookup fails or the home is relative.
 */
#include "bridge/system_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace kv {

std::optional<std::filesystem::path> system_local_app_data() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // Without a reported size limit, a 16384-byte buffer is used.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry;
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) !=
          0 ||
      found == nullptr || found->pw_dir == nullptr) {
    return std::nullopt;
  }
  std::filesystem::path home(found->pw_dir);
  if (!home.is_absolute()) return std::nullopt;
  return home / "AppData" / "Local";
}

}  // namespace kv
