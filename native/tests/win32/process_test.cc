// Child processes with CreateProcessW: the command line, the streams, the
// working folder, exit codes, the program search and what is inherited.
#include "core/process.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "core/path_text.h"
#include "core/system_handlers.h"
#include "support/win32_testing.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using testing::run_program;
using testing::test_bin_dir;
using testing::utf8;

// The helper program is chosen by its first argument's mode word: args, exit, streams, stdin or
// handle.
fs::path child() { return test_bin_dir() / "child.exe"; }

TEST(Process, ArgumentsArriveAsGiven) {
  // These arguments cover an empty string, embedded quotes, trailing backslashes, a UNC path with
  // spaces, multi-byte UTF-8 and a tab. The child echoes every argument, the mode word included,
  // as an "arg: " line, so equality proves the command-line quoting round-trips.
  const std::vector<std::string> args = {
      "args",
      "plain",
      "two words",
      "",
      "IMAGENAME eq AfterFX.exe",
      "say \"hi\"",
      "back\\slash\\",
      "trailing \\",
      "\\\\server\\share\\a b\\",
      "z\xC3\xA9\xE4\xB8\xAD'\xF0\x9F\x98\x80",
      "tab\there"};
  testing::RunOutput run = run_program(child(), args);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::string> lines = run.lines();
  std::vector<std::string> got;
  for (const auto& line : lines)
    if (line.starts_with("arg: ")) got.push_back(line.substr(5));
  EXPECT_EQ(got, args);
}

TEST(Process, QuotesOnlyWhatNeedsQuotes) {
  testing::RunOutput run =
      run_program(child(), {"args", "/FI", "IMAGENAME eq AfterFX.exe", "/NH"});
  ASSERT_EQ(run.exit_code, 0);
  // The child's first line is its raw command line. Only the argument containing spaces is wrapped
  // in quotes; the others pass bare.
  const std::string line = run.lines().at(0);
  EXPECT_TRUE(line.ends_with(" args /FI \"IMAGENAME eq AfterFX.exe\" /NH"))
      << line;
}

TEST(Process, ExitCodesAreSigned32Bit) {
  // The exit code is read as a signed 32-bit value, so 0xFFFFFFFF comes back as -1 and 0x80000000
  // as INT32_MIN.
  const std::pair<const char*, int> cases[] = {{"0", 0},
                                               {"1", 1},
                                               {"3", 3},
                                               {"0xFFFFFFFF", -1},
                                               {"0x80000000", INT32_MIN}};
  for (const auto& [arg, code] : cases)
    EXPECT_EQ(run_program(child(), {"exit", arg}).exit_code, code) << arg;
}

TEST(Process, BothStreamsArePipedApart) {
  testing::RunOutput run =
      run_program(child(), {"streams", "to out\n", "to err\n"});
  // Standard output and standard error are captured separately, each holding only its own text.
  EXPECT_EQ(run.out, "to out\n");
  EXPECT_EQ(run.err, "to err\n");
}

TEST(Process, StandardInputIsTheNullDevice) {
  testing::RunOutput run = run_program(child(), {"stdin"});
  // The child reports what it read from standard input, and with the null device that report is
  // "0".
  EXPECT_EQ(run.out, "0");
}

TEST(Process, WorkingFolderWithNonAsciiLettersAndApostrophe) {
  testing::TempFolder dir;
  // The folder name mixes an apostrophe, a space and non-ASCII letters. The child's last line
  // reports its working folder, compared here as UTF-8.
  const fs::path cwd = dir / "O'Brien z\xC3\xA9";
  fs::create_directories(cwd);
  testing::RunOutput run = run_program(child(), {"args"}, cwd);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<std::string> lines = run.lines();
  EXPECT_EQ(lines.back(), "cwd: " + utf8(cwd));
}

TEST(Process, MissingProgramIsNotFound) {
  // A bare name that isn't found and a full path to a missing file both fail with the same
  // "program not found" text.
  ProcessSpec spec;
  spec.program = "kv-no-such-program-here";
  auto started = start_process(spec);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "program not found");
  spec.program = utf8(test_bin_dir() / "missing.exe");
  started = start_process(spec);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "program not found");
}

TEST(Process, ABareNameFindsTheProgramBesideUsAndAddsExe) {
  ProcessSpec spec;
  spec.program = "child";
  spec.args = {"exit", "7"};
  auto started = start_process(spec);
  ASSERT_TRUE(started.has_value()) << started.error();
  // `value_or(-1)` makes a failed wait show up as a mismatch rather than matching 7.
  EXPECT_EQ((*started)->wait().value_or(-1), 7);
}

TEST(Process, OnlyThePipesAreInherited) {
  // An inheritable handle of ours must not reach the child.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE event = CreateEventW(&sa, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  char value[32];
  snprintf(value, sizeof value, "%llx",
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(event)));
  testing::RunOutput run = run_program(child(), {"handle", value});
  CloseHandle(event);
  EXPECT_EQ(run.out, "closed");
}

TEST(Process, OpenersAreTheShellsOwn) {
  // The URL reaches rundll32 as one argument despite its space, with the console hidden.
  ProcessSpec url = url_opener("https://example.org/a b");
  EXPECT_EQ(url.program, "rundll32.exe");
  EXPECT_EQ(url.args, (std::vector<std::string>{"url.dll,FileProtocolHandler",
                                                "https://example.org/a b"}));
  EXPECT_EQ(url.console, ConsoleWindow::kHidden);
  // The folder path round-trips from UTF-8 unchanged and is opened by explorer with the default
  // console.
  ProcessSpec folder = folder_opener(path_from_utf8("C:\\D\xC3\xA9 x\\packs"));
  EXPECT_EQ(folder.program, "explorer.exe");
  EXPECT_EQ(folder.args, (std::vector<std::string>{"C:\\D\xC3\xA9 x\\packs"}));
  EXPECT_EQ(folder.console, ConsoleWindow::kDefault);
}

}  // namespace
}  // namespace kv
