/*
 * Runs an executable through start_process with both standard output and standard error piped,
 * reads each stream to its end, then waits for the exit code. lines() splits the collected output
 * for checks that go line by line.
 */
#include "testing/run_program.h"

#include <sstream>
#include <thread>

#include "core/fault.h"
#include "core/process.h"

namespace kv::testing {
namespace {

// Reads until the reader reports an error or end of file (zero bytes). The reader is destroyed on
// return.
std::string drain(std::unique_ptr<PipeReader> r) {
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = r->read(buf);
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

}  // namespace

std::vector<std::string> ProgramRun::lines() const {
  std::vector<std::string> v;
  std::istringstream in(out);
  // getline drops the line breaks, and a trailing newline adds no empty last entry: "a\nb\n" gives
  // {"a","b"}.
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

std::filesystem::path built_program(const std::string& name) {
  return std::filesystem::path(KV_BINARY_DIR) / "bin" / name;
}

ProgramRun run_program(const std::filesystem::path& program,
                       const std::vector<std::string>& args) {
  ProcessSpec spec{.program = program.string(),
                   .args = args,
                   .out = Stdio::kPipe,
                   .err = Stdio::kPipe};
  auto child = start_process(spec);
  KV_CHECK(child.has_value());
  ProgramRun run;
  // Standard error is drained on its own thread while this thread drains standard output. Reading
  // one stream after the other could stall if the child filled the other pipe and blocked on it.
  std::thread err_thread([&, r = (*child)->take_stderr()]() mutable {
    run.err = drain(std::move(r));
  });
  run.out = drain((*child)->take_stdout());
  err_thread.join();
  // An exit code that can't be obtained reads as -1.
  run.exit_code = (*child)->wait().value_or(-1);
  return run;
}

ProgramRun run_invoke(const std::vector<std::string>& args) {
  return run_program(built_program("kestrova-invoke"), args);
}

}  // namespace kv::testing
