// Faults: broken invariants end the process at once.
#ifndef KESTROVA_CORE_FAULT_H_
#define KESTROVA_CORE_FAULT_H_

#include <string_view>

namespace kv {

// Writes `message` as one line to standard error and ends the process with
// a non-zero code. Never returns; nothing can catch it.
[[noreturn]] void fatal(std::string_view message);

}  // namespace kv

// Ends the process when `cond` does not hold: for invariants, never for
// failures that a caller can expect (those are Results).
#define KV_CHECK(cond)                                                \
  do {                                                                \
    if (!(cond)) ::kv::fatal("check failed: " #cond " at " __FILE__); \
  } while (0)

#endif  // KESTROVA_CORE_FAULT_H_
