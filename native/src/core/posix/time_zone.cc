#include "core/time_zone.h"

#include <stdlib.h>
#include <time.h>

namespace kv {

void fix_local_time_zone() {
  // ":/etc/localtime" is the zone the C library uses when TZ is unset; named
  // in TZ, the library reads it once and then knows it is unchanged.
  if (::getenv("TZ") == nullptr) ::setenv("TZ", ":/etc/localtime", 0);
  ::tzset();
}

}  // namespace kv
