// The folders where jobs on the pack library keep their work items (packs
// being unpacked, installed copies moved aside, packs being deleted) and
// their lock files.
#ifndef KESTROVA_PACKS_WORK_AREA_H_
#define KESTROVA_PACKS_WORK_AREA_H_

#include <filesystem>
#include <memory>

#include "core/held_folder.h"
#include "core/result.h"

namespace kv {

// A work area is a held folder: every work item and lock file is made,
// renamed and removed relative to the open folder, so nothing of a job
// ever lands in a folder that a link in the area's place points to. Shared
// by the locks taken in it.
using WorkArea = HeldFolder;

// Opens the work area `path`, refusing a link in its place (see
// HeldFolder::open for its messages). With FolderCreate::kIfMissing it is
// made, hidden, when missing.
Result<std::shared_ptr<const WorkArea>> open_work_area(
    const std::filesystem::path& path, FolderCreate create);

}  // namespace kv

#endif  // KESTROVA_PACKS_WORK_AREA_H_
