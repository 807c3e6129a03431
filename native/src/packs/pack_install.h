// Installing a pack file into the packs folder.
#ifndef KESTROVA_PACKS_PACK_INSTALL_H_
#define KESTROVA_PACKS_PACK_INSTALL_H_

#include <filesystem>
#include <functional>
#include <string>

#include "bridge/pack_progress.h"
#include "core/result.h"
#include "packs/install_result.h"

namespace kv {

// Checks the pack file at `path`, unpacks it into a work folder under
// packs-staging with progress reports, and swaps it in as packs/<id>,
// replacing an installed copy of the same id. On any failure the installed
// copy stays exactly as it was and no work folder is left behind. Entries
// whose names would leave the work folder are skipped, and so is every
// entry whose name an earlier entry had (the first one wins, as when the
// pack is inspected); no link is ever
// created or followed while unpacking.
Result<InstallResult> install_pack_file(const std::string& path,
                                        PackProgress& progress);

// A point inside an installation where tests step in, to fail a step that
// the file system can't be made to fail from outside.
struct InstallHooks {
  // Called after the installed copy (if any) was moved aside, right before
  // the work folder is renamed to the destination.
  std::function<void(const std::filesystem::path& work,
                     const std::filesystem::path& destination)>
      before_final_rename;
};

// install_pack_file with `hooks`.
Result<InstallResult> install_pack_file(const std::string& path,
                                        PackProgress& progress,
                                        const InstallHooks& hooks);

}  // namespace kv

#endif  // KESTROVA_PACKS_PACK_INSTALL_H_
