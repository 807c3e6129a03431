// Putting the work areas in order after jobs whose process ended in the
// middle (killed, crashed, the machine went down).
#ifndef KESTROVA_PACKS_STAGING_RECOVERY_H_
#define KESTROVA_PACKS_STAGING_RECOVERY_H_

#include <string_view>

namespace kv {

// Looks at the work area (staging_dir) and at the one of earlier versions
// (legacy_staging_dir), each opened as itself: one that is a link, or no
// folder, is never looked into. In each, only the names that this program
// makes there count: every work item that no running job holds (the lock
// of its item is free, whichever process made it) is removed, unless its
// lock note says it is an installed copy moved aside, which goes back to
// packs/<id> when that is missing (under the lock of that id, so never
// beside a running job on it); lock files that nothing holds go. In the
// earlier versions' area, which knew no lock files, a copy moved aside
// ("{id}-old-{suffix}") without a lock file goes back to packs/<id> when
// that is missing, and goes when it is not. Items of
// running jobs, in this process or another, are left alone, and so is
// everything else. `held_id` is the pack id whose lock the caller holds
// ("" for none): its moved-aside copies are restored without taking the
// lock again. Never fails; what can't be put in order stays for the next
// run. Called at start-up and at the start of every job on a pack id.
void recover_staging(std::string_view held_id = "");

}  // namespace kv

#endif  // KESTROVA_PACKS_STAGING_RECOVERY_H_
