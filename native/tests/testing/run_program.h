// Runs one of the program's executables as a child process, for black-box
// tests.
#ifndef KESTROVA_TESTING_RUN_PROGRAM_H_
#define KESTROVA_TESTING_RUN_PROGRAM_H_

#include <filesystem>
#include <string>
#include <vector>

namespace kv::testing {

struct ProgramRun {
  int exit_code = -1;
  std::string out;                         // standard output
  std::string err;                         // standard error
  std::vector<std::string> lines() const;  // `out` split at line breaks
};

// The path of a program built beside the tests, e.g. "kestrova-invoke".
std::filesystem::path built_program(const std::string& name);

// Runs `program` with `args` (cwd: the current folder) and waits.
ProgramRun run_program(const std::filesystem::path& program,
                       const std::vector<std::string>& args);

// kestrova-invoke with `args`.
ProgramRun run_invoke(const std::vector<std::string>& args);

}  // namespace kv::testing

#endif  // KESTROVA_TESTING_RUN_PROGRAM_H_
