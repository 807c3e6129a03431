/*
 * Starts real child processes through start_process and checks that programs are found on PATH and
 * that arguments and the working folder are passed on. It also covers piped and absent standard
 * streams and how exit codes and signals are reported.
 */
#include "core/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "testing/temp_dir.h"

namespace kv {
namespace {

// Reads until a read fails or returns 0 bytes, which is end of stream. A failed read ends the text
// silently, so a test only sees a shorter string.
std::string read_all(PipeReader& r) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = r.read(buf);
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

TEST(StartProcess, FindsProgramOnPathAndPassesArgumentsVerbatim) {
  testing::TempDir dir;
  // The script prints each argument followed by "|", writes its working folder to stderr and exits
  // with 7, so one run checks the arguments, the cwd and the exit code. No shell touches the
  // arguments: the empty one, "$HOME" and the quotes arrive unchanged.
  auto script = dir.write("bin/echoargs",
                          "#!/bin/sh\nprintf '%s|' \"$@\"; pwd >&2; exit 7\n");
  // Without the execute bits the PATH search would not accept the script, as the next test shows
  // with notexec.
  chmod(script.c_str(), 0755);
  std::string path = (dir.path() / "bin").string() + ":/usr/bin:/bin";
  testing::ScopedEnv env("PATH", path.c_str());

  ProcessSpec spec{.program = "echoargs",
                   .args = {"a b", "", "$HOME", "'q'"},
                   .cwd = dir.path(),
                   .out = Stdio::kPipe,
                   .err = Stdio::kPipe};
  auto child = start_process(spec);
  ASSERT_TRUE(child) << child.error();
  auto out = (*child)->take_stdout();
  auto err = (*child)->take_stderr();
  ASSERT_TRUE(out && err);
  EXPECT_EQ(read_all(*out), "a b||$HOME|'q'|");
  EXPECT_EQ(read_all(*err), dir.path().string() + "\n");
  EXPECT_EQ((*child)->wait(), 7);
}

TEST(StartProcess, MissingProgramIsProgramNotFound) {
  testing::TempDir dir;
  // A file that is there but not executable is not a program either.
  dir.write("bin/notexec", "#!/bin/sh\n");
  std::string path = (dir.path() / "bin").string();
  testing::ScopedEnv env("PATH", path.c_str());
  // A missing name, a file that is not executable and an empty name must all fail with the same
  // message.
  for (const char* name : {"no-such-program-kv", "notexec", ""}) {
    auto child = start_process({.program = name});
    ASSERT_FALSE(child) << name;
    EXPECT_EQ(child.error(), "program not found");
  }
}

TEST(StartProcess, SignalEndIsReportedAsCodeAbove128) {
  // The shell kills itself with signal 9, which wait() must report as 128 + 9 = 137.
  auto child = start_process({.program = "sh", .args = {"-c", "kill -9 $$"}});
  ASSERT_TRUE(child);
  EXPECT_EQ((*child)->wait(), 128 + 9);
}

TEST(StartProcess, NullStreamsGiveEofAndAcceptOutput) {
  // Standard input is not given, so read hits end of file and $x stays empty. Exit code 0 also
  // shows that the write to the unpiped stderr succeeded, because an && chain ends with the status
  // of its last command. take_stderr gives null because only stdout was piped.
  auto child = start_process(
      {.program = "sh",
       .args = {"-c", "read x; test -z \"$x\" && echo out && echo err >&2"},
       .out = Stdio::kPipe});
  ASSERT_TRUE(child);
  auto out = (*child)->take_stdout();
  EXPECT_EQ(read_all(*out), "out\n");
  EXPECT_EQ((*child)->take_stderr(), nullptr);
  EXPECT_EQ((*child)->wait(), 0);
}

}  // namespace
}  // namespace kv
