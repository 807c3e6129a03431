// Running a program under a memory limit, for tests of what bounds hold.
#ifndef KESTROVA_TESTING_LIMITED_RUN_H_
#define KESTROVA_TESTING_LIMITED_RUN_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kv::testing {

// kestrova-invoke as it can run under an address-space limit: in a
// sanitizer build the copy built without the sanitizers.
std::filesystem::path limitable_invoke();

// What a run under a memory limit ended with.
struct LimitedRun {
  int exit_code = -1;  // -1 when it ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// Runs `program` with `args` as a child whose address space is limited to
// `address_space_bytes` (RLIMIT_AS), its output kept in files under
// `work`; waits for it. The child inherits the environment.
LimitedRun run_with_memory_limit(const std::filesystem::path& program,
                                 const std::vector<std::string>& args,
                                 uint64_t address_space_bytes,
                                 const std::filesystem::path& work);

}  // namespace kv::testing

#endif  // KESTROVA_TESTING_LIMITED_RUN_H_
