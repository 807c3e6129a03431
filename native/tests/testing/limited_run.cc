/*
 * Runs a program in a forked child under an RLIMIT_AS limit, with its standard output and error
 * sent to files under the work folder. The parent waits, then reads both files back together with
 * how the child ended. limitable_invoke picks the kestrova-invoke build suited to such a limit.
 */
#include "testing/limited_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/fault.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace kv::testing {

std::filesystem::path limitable_invoke() {
#ifdef KV_SANITIZED
  return built_program("kestrova-invoke-unsanitized");
#else
  return built_program("kestrova-invoke");
#endif
}

LimitedRun run_with_memory_limit(const std::filesystem::path& program,
                                 const std::vector<std::string>& args,
                                 uint64_t address_space_bytes,
                                 const std::filesystem::path& work) {
  // The file names are fixed, so a second run in the same work folder overwrites the first run's
  // output.
  const std::filesystem::path out_path = work / "limited-run.out";
  const std::filesystem::path err_path = work / "limited-run.err";
  std::vector<std::string> all = {program.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv is built before fork because allocating in the child would not be async-signal-safe.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out =
      open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err =
      open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  KV_CHECK(out >= 0 && err >= 0);
  pid_t pid = fork();
  KV_CHECK(pid >= 0);
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    rlimit limit{address_space_bytes, address_space_bytes};
    if (setrlimit(RLIMIT_AS, &limit) != 0 || dup2(out, 1) < 0 ||
        dup2(err, 2) < 0)
      _exit(125);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent closes its copies right away; the output is read from the files only after the
  // child has exited.
  close(out);
  close(err);
  int status = 0;
  KV_CHECK(waitpid(pid, &status, 0) == pid);
  LimitedRun run;
  // Only one of these applies: a child killed by a signal keeps exit_code at -1 and reports the
  // signal number instead.
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}

}  // namespace kv::testing
