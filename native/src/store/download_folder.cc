#include "store/download_folder.h"

#include <system_error>

#include "core/os_error.h"

namespace kv {

Result<DownloadFolder> DownloadFolder::open(const std::filesystem::path& path) {
  // The folders above are the data folder's own: only the last one is the
  // store's to make and to hold.
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Fail(os_error_text(ec));
  }
  return open_made(path);
}

}  // namespace kv
