// Putting packs-staging in order after jobs whose process ended in the
// middle (killed, crashed, the machine went down).
#ifndef KESTROVA_PACKS_STAGING_RECOVERY_H_
#define KESTROVA_PACKS_STAGING_RECOVERY_H_

#include <string_view>

namespace kv {

// Looks at every item in packs-staging that no running job holds (the lock
// of its work item is free, whichever process made it): an installed copy
// that was moved aside goes back to packs/<id> when that is missing (under
// the lock of that id, so never beside a running job on it); anything else
// is removed, and so are lock files that nothing holds. Items of running
// jobs, in this process or another, are left alone. `held_id` is the pack
// id whose lock the caller holds ("" for none): its moved-aside copies are
// restored without taking the lock again. Never fails; what can't be put
// in order stays for the next run. Called at start-up and at the start of
// every job on a pack id.
void recover_staging(std::string_view held_id = "");

}  // namespace kv

#endif  // KESTROVA_PACKS_STAGING_RECOVERY_H_
