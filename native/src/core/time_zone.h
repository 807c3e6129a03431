// The process's local time zone, fixed once at start-up.
#ifndef KESTROVA_CORE_TIME_ZONE_H_
#define KESTROVA_CORE_TIME_ZONE_H_

namespace kv {

// Names the system's local time zone explicitly for the rest of the
// process, when nothing names one yet; local times stay exactly what they
// were. Why: the archive library turns every entry's DOS time into a local
// time, and with no zone named the C library looks at the zone file again
// for each of them, which is most of the cost of opening a large archive.
// Call it before any thread starts (it changes the environment).
void fix_local_time_zone();

}  // namespace kv

#endif  // KESTROVA_CORE_TIME_ZONE_H_
