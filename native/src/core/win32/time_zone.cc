#include "core/time_zone.h"

namespace kv {

// The C runtime on Windows asks the system for the zone once; nothing to do.
void fix_local_time_zone() {}

}  // namespace kv
