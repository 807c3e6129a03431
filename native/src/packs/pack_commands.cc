#include "packs/pack_commands.h"

#include "bridge/pack_progress.h"
#include "packs/pack_install.h"
#include "packs/pack_reader.h"

namespace kv {

Result<PackInfo> inspect_pack(const std::string& path) {
  KV_ASSIGN_OR_RETURN(OpenedPack pack, open_pack_file(path));
  // Dropping the rest of the pack closes the file before the answer.
  return std::move(pack.info);
}

Result<InstallResult> install_pack(const AppPtr& app, const std::string& path,
                                   const std::string& key) {
  PackProgress progress(app, key, ProgressPhase::kInstall);
  return install_pack_file(path, progress);
}

}  // namespace kv
