// Command bodies of the pack library.
#ifndef KESTROVA_PACKS_PACK_COMMANDS_H_
#define KESTROVA_PACKS_PACK_COMMANDS_H_

#include <string>
#include <vector>

#include "bridge/app_handle.h"
#include "core/result.h"
#include "packs/install_result.h"
#include "packs/pack_info.h"

namespace kv {

// inspect_pack: the PackInfo of the pack file at `path`, unpacking nothing.
Result<PackInfo> inspect_pack(const std::string& path);

// install_pack: installs the pack file at `path` into the packs folder,
// reporting "pack-progress" under `key` with the phase "install".
Result<InstallResult> install_pack(const AppPtr& app, const std::string& path,
                                   const std::string& key);

// list_packs: every installed pack, sorted by name (Unicode lower case).
std::vector<PackInfo> list_packs();

// delete_pack: removes the installed pack `id`: it leaves the packs folder
// in one rename, then its files are removed. Fails with "\"{id}\" is not a
// pack id", "Pack \"{id}\" is not installed", the work area's or lock's
// message, or "Can't remove pack \"{id}\": {error}" when it can't be moved
// out (it stays installed). Once it is out of the library the delete has
// happened, even when some of its files can't be removed yet: what is left
// goes at the next recovery.
Result<void> delete_pack(const std::string& id);

}  // namespace kv

#endif  // KESTROVA_PACKS_PACK_COMMANDS_H_
