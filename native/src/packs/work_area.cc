#include "packs/work_area.h"

namespace kv {

Result<std::shared_ptr<const WorkArea>> open_work_area(
    const std::filesystem::path& path, FolderCreate create) {
  // A folder of the program's own among the user's packs: hidden.
  if (create == FolderCreate::kIfMissing)
    create = FolderCreate::kIfMissingHidden;
  KV_ASSIGN_OR_RETURN(HeldFolder area, HeldFolder::open(path, create));
  return std::make_shared<const WorkArea>(std::move(area));
}

}  // namespace kv
