// kestrova-invoke as a process: its output lines and exit codes.
#include <gtest/gtest.h>

#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace kv {
namespace {

using testing::run_invoke;

// The --argv pairs stand in for command-line arguments. The test expects startup_files to resolve
// with only the pack path, leaving notes.txt out.
TEST(KestrovaInvoke, StartupFilesFromPretendedArguments) {
  testing::TempDir dir;
  std::string pack = dir.write("X.kvpack", "x").string();
  auto run =
      run_invoke({"--argv", pack, "--argv", "notes.txt", "startup_files"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.lines(),
            std::vector<std::string>{"resolve [\"" + pack + "\"]"});
}

TEST(KestrovaInvoke, UnknownCommandRejects) {
  // Command names are matched by exact case: Open_url is unknown, while open_url exists.
  auto run = run_invoke({"Open_url", R"({"url":"x"})"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.lines(),
            std::vector<std::string>{"reject \"Command Open_url not found\""});
}

TEST(KestrovaInvoke, ArgumentErrorRejects) {
  // A missing required key is a rejection with exit code 1, not a usage error.
  auto run = run_invoke({"open_url", "{}"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.lines(),
            std::vector<std::string>{
                "reject \"invalid args `url` for command `open_url`: command "
                "open_url missing required key url\""});
}

// With no user to answer, pick_packs resolves with an empty list and confirm resolves with false.
TEST(KestrovaInvoke, NoUserMeansEmptyPickAndFalseConfirm) {
  EXPECT_EQ(run_invoke({"pick_packs"}).lines(),
            std::vector<std::string>{"resolve []"});
  EXPECT_EQ(run_invoke({"confirm", R"({"title":"t","message":"m","ok":"o"})"})
                .lines(),
            std::vector<std::string>{"resolve false"});
}

// Each of these must exit 2 with no output: no arguments, --argv without a value, an unknown flag,
// a third positional argument, args that are not JSON, and JSON that is not an object.
TEST(KestrovaInvoke, UsageErrorsExitTwo) {
  for (auto args :
       std::vector<std::vector<std::string>>{{},
                                             {"--argv"},
                                             {"--bogus", "x"},
                                             {"a", "{}", "extra"},
                                             {"open_url", "not json"},
                                             {"open_url", "[1]"}}) {
    auto run = run_invoke(args);
    // args[0] labels the failing case, and the empty vector gets "".
    EXPECT_EQ(run.exit_code, 2) << (args.empty() ? "" : args[0]);
    EXPECT_TRUE(run.out.empty());
  }
}

}  // namespace
}  // namespace kv
