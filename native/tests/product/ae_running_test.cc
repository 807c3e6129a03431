/*
 * Tests how the product decides that After Effects is running: names_after_effects searches text
 * for the process name, and is_ae_running starts a program called tasklist and judges what it
 * prints. Each test puts a shell script named tasklist in place through StandIns. The tests then
 * check the arguments, working folder and input that the script was started with, and the answer
 * returned. Only standard output decides that answer: the exit code, the error output and failures
 * to start never make it true.
 */
#include "product/ae_running.h"

#include <gtest/gtest.h>

#include "product/product_commands.h"
#include "stand_ins.h"

namespace kv {
namespace {

// The name may sit anywhere, even inside other text ("xxafterfx.exeyy"), and bytes that are not
// UTF-8 before it don't stop the search. Any other byte inside the name breaks the match, as in
// "AfterFX\xFF.exe" or a name ending in the two bytes of U+0130 instead of "E".
TEST(NamesAfterEffects, SearchesTheWholeOutputIgnoringAsciiCase) {
  struct Case {
    std::string output;
    bool running;
  } cases[] = {
      {"AfterFX.exe                  4242 Console    1  1,024,000 K\r\n", true},
      {"AFTERFX.EXE 1 Console", true},
      {"INFO: No tasks are running which match the specified criteria.\r\n",
       false},
      {"xxafterfx.exeyy", true},
      {"\xFF\xFE garbage \xC3( then AfterFX.exe", true},
      {"AfterFX.ex", false},
      {"AfterFX\xFF.exe", false},
      {"", false},
      // Only A-Z fold: U+0130 (capital I with dot) is no "i".
      {"\xC4\xB0"
       "AFTERFX.EXE",
       true},
      {"AFTERFX.EX\xC4\xB0", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(names_after_effects(c.output), c.running) << c.output;
}

TEST(IsAeRunning, StartsTasklistWithTheQuery) {
  testing::StandIns stand_ins;
  stand_ins.add("tasklist", "printf 'AfterFX.exe 77 Console\\n'");
  EXPECT_TRUE(is_ae_running());
  ASSERT_TRUE(stand_ins.started("tasklist"));
  EXPECT_EQ(
      stand_ins.args("tasklist"),
      (std::vector<std::string>{"/FI", "IMAGENAME eq AfterFX.exe", "/NH"}));
  // The program runs in the canonical current folder, with its input taken from /dev/null.
  EXPECT_EQ(stand_ins.cwd("tasklist"),
            std::filesystem::canonical(std::filesystem::current_path()));
  EXPECT_EQ(stand_ins.stdin_target("tasklist"), "/dev/null");
}

// An exit code of 1 with a match still counts as running, and so does a script killed after
// printing. The name printed only on the error output does not count.
TEST(IsAeRunning, JudgesOnlyStandardOutput) {
  struct Case {
    const char* what;
    std::string body;
    bool running;
  } cases[] = {
      {"no match", "echo 'INFO: No tasks are running.'", false},
      {"error code with a match", "echo AFTERFX.EXE; exit 1", true},
      {"name only on the error output", "echo AfterFX.exe >&2", false},
      {"killed after printing", "echo AfterFX.exe; kill -9 $$", true},
      {"invalid bytes before the name", "printf '\\377\\376 AfterFX.exe'",
       true},
      // Both streams are drained at once: a tasklist that fills its error
      // pipe before it prints would block forever otherwise.
      {"flood on the error output first",
       "yes 'ERROR: noise' | head -n 200000 >&2; echo AfterFX.exe", true},
      {"flood on standard output",
       "yes 'other.exe 1 Console' | head -n 200000; echo AfterFX.exe", true},
  };
  for (const auto& c : cases) {
    testing::StandIns stand_ins;
    stand_ins.add("tasklist", c.body);
    EXPECT_EQ(is_ae_running(), c.running) << c.what;
  }
}

// A missing program and one that can't start both give false rather than an error.
TEST(IsAeRunning, FalseWhenTasklistCantRun) {
  {
    testing::StandIns stand_ins(testing::StandIns::SystemPath::kDrop);
    EXPECT_FALSE(is_ae_running());
  }
  {
    // Found on PATH but not startable: its interpreter does not exist.
    testing::StandIns stand_ins;
    stand_ins.add("tasklist", "");
    testing::write_executable(stand_ins.bin() / "tasklist",
                              "#!/nonexistent/sh\necho AfterFX.exe\n");
    EXPECT_FALSE(is_ae_running());
  }
}

TEST(IsAeRunning, ThroughTheCommand) {
  testing::StandIns stand_ins;
  stand_ins.add("tasklist", "echo afterfx.exe");
  auto yes = testing::LiveInvoke({"ae_running"});
  EXPECT_EQ(yes.rest(), std::vector<std::string>{"resolve true"});
  stand_ins.add("tasklist", "echo nothing");
  auto no = testing::LiveInvoke({"ae_running"});
  EXPECT_EQ(no.rest(), std::vector<std::string>{"resolve false"});
}

}  // namespace
}  // namespace kv
