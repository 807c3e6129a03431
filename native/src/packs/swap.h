// Swapping a new pack folder in for the installed one.
#ifndef KESTROVA_PACKS_SWAP_H_
#define KESTROVA_PACKS_SWAP_H_

#include <filesystem>

#include "core/result.h"

namespace kv {

enum class Exchange { kDone, kUnsupported };

// Swaps what `a` and `b` name (both exist; files or folders) in one atomic
// step, so that neither name is missing at any moment, even when the
// process ends in the middle. Exchange::kUnsupported when the platform or
// the file system can't do that; the caller then moves with two renames,
// and the recovery of the work area mends a process that ended between
// them. Fails with the system's error text; nothing changed then.
Result<Exchange> exchange_paths(const std::filesystem::path& a,
                                const std::filesystem::path& b);

// Renames `from` to `to`, failing with the system's error text when
// something already has the name `to` (which stays as it was).
Result<void> rename_no_replace(const std::filesystem::path& from,
                               const std::filesystem::path& to);

}  // namespace kv

#endif  // KESTROVA_PACKS_SWAP_H_
