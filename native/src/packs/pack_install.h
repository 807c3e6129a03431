// Installing a pack file into the packs folder.
#ifndef KESTROVA_PACKS_PACK_INSTALL_H_
#define KESTROVA_PACKS_PACK_INSTALL_H_

#include <filesystem>
#include <functional>
#include <string>

#include "bridge/pack_progress.h"
#include "core/result.h"
#include "packs/install_result.h"
#include "packs/pack_lock.h"
#include "packs/unpack_folder.h"

namespace kv {

// Checks the pack file at `path`, unpacks it into a work folder in the
// work area (staging_dir) with progress reports, and swaps it in as
// packs/<id>, replacing an installed copy of the same id. Other jobs on the
// same id, in any process, wait for it (and it for them) on the id's lock.
// Every step below the work area and the packs folder is taken relative to
// the open folders, so a link put in the work area's place meanwhile
// changes nothing. On any failure the installed copy stays exactly as it
// was and no work folder is left behind. The new copy is on the disk
// itself before it is swapped in, and the swap before the answer: when the
// process ends midway, or the machine goes down, packs/<id> names a whole
// copy (old or new) or, between the two renames where there is no atomic
// exchange, the old copy waits aside, noted on the disk, for
// recover_staging to put it back. Entries whose names would leave the work
// folder or nest deeper than kMaxEntryDepth are skipped, and so is every entry
// whose name an earlier entry had (the first one wins, as when the pack is
// inspected); no link is ever created or followed while unpacking.
Result<InstallResult> install_pack_file(const std::string& path,
                                        PackProgress& progress);

// install_pack_file for a caller that already holds the lock of pack id
// `held.id` (a store download of that id): when the pack file's own id is
// the same, that lock serves the installation; otherwise the installation
// waits for its own id's lock, as always.
Result<InstallResult> install_pack_file(const std::string& path,
                                        PackProgress& progress,
                                        const PackIdLock& held);

// The steps of an installation at which tests step in (to end the process
// there, or to fail what the file system can't be made to fail from
// outside).
enum class InstallStep {
  kLocked,          // the id's lock is held and the work areas recovered
  kWorkFolderMade,  // the empty work folder exists
  kFileWritten,     // one more file entry is unpacked
  kUnpacked,        // every entry is unpacked and checked
  kMovedAside,      // two renames only: the installed copy is aside
  kSwapped,         // the new copy is at packs/<id>
  kOldRemoved,      // the replaced copy is removed
};

// How the new copy replaces an installed one.
enum class SwapMethod {
  kExchange,    // one atomic exchange where the file system can
  kTwoRenames,  // the installed copy aside, then the new one in
};

struct InstallHooks {
  // Called at each step, with the work folder and the destination.
  std::function<void(InstallStep step, const std::filesystem::path& work,
                     const std::filesystem::path& destination)>
      at_step;
  SwapMethod swap = SwapMethod::kExchange;
  FlushMethod flush = FlushMethod::kFileSystem;
};

// install_pack_file with `hooks`.
Result<InstallResult> install_pack_file(const std::string& path,
                                        PackProgress& progress,
                                        const InstallHooks& hooks);

}  // namespace kv

#endif  // KESTROVA_PACKS_PACK_INSTALL_H_
