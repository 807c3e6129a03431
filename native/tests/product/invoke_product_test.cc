// The product commands through kestrova-invoke, as the page sees them:
// events while the command runs, then its answer.
#include <gtest/gtest.h>

#include "stand_ins.h"
#include "testing/temp_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using testing::LiveInvoke;
using testing::sh_quote;

// Builds the line the invoke program writes for one install-log event; the argument must already
// be JSON text, so callers pass quoted strings such as "\"done\"".
std::string log_event(const std::string& json_string) {
  return "event install-log " + json_string;
}

TEST(InstallProductCommand, LinesArriveWhileTheScriptRuns) {
  testing::TempDir dir;
  testing::StandIns stand_ins;
  stand_ins.add_powershell();
  fs::path flag = dir.path() / "flag";
  // The script goes on only once the test has seen its first line; should
  // that line never reach the test, it gives up and says so.
  dir.write(
      "payload/install.ps1",
      "echo 'step 1'\n"
      "i=0\n"
      "while [ ! -e " +
          sh_quote(flag.string()) +
          " ]; do\n"
          "  i=$((i+1)); if [ $i -gt 600 ]; then echo 'no flag'; exit 9; fi\n"
          "  sleep 0.05\n"
          "done\n"
          "echo 'late error' >&2\n"
          "echo 'step \"2\"'\n"
          "exit 3\n");
  LiveInvoke run(
      {"--payload", (dir.path() / "payload").string(), "install_product"});
  // If lines were held back until the script ended, this call would return only after the give-up,
  // and the rest would then show 'no flag' and exit code 9.
  EXPECT_EQ(run.next_line(), log_event("\"step 1\""));
  // Creating the flag lets the waiting loop end.
  dir.write("flag", "");
  // The script's exit code 3 turns into a reject naming that code; the quotes inside step "2" come
  // back escaped within the JSON string.
  EXPECT_EQ(run.rest(),
            (std::vector<std::string>{
                log_event("\"step \\\"2\\\"\""), log_event("\"late error\""),
                "reject \"The installation stopped (exit code 3). See the "
                "messages above.\""}));
  // The invoke program exits 1 after a reject whatever code the script returned; its stderr is
  // printed if this fails.
  EXPECT_EQ(run.exit_code(), 1) << run.err();
}

// Text on both stdout and stderr becomes install-log events, and a script exit code of 0 gives
// "resolve null" and exit code 0.
TEST(InstallProductCommand, ResolvesNullOnSuccess) {
  testing::TempDir dir;
  testing::StandIns stand_ins;
  stand_ins.add_powershell();
  dir.write("payload/install.ps1", "echo done; echo 'note' >&2");
  LiveInvoke run(
      {"--payload", (dir.path() / "payload").string(), "install_product"});
  EXPECT_EQ(run.rest(),
            (std::vector<std::string>{log_event("\"done\""),
                                      log_event("\"note\""), "resolve null"}));
  EXPECT_EQ(run.exit_code(), 0);
}

TEST(InstallProductCommand, Rejections) {
  testing::TempDir dir;
  dir.write("payload/install.ps1", "echo hi");
  {
    testing::StandIns stand_ins(testing::StandIns::SystemPath::kDrop);
    LiveInvoke run(
        {"--payload", (dir.path() / "payload").string(), "install_product"});
    EXPECT_EQ(run.rest(), std::vector<std::string>{
                              "reject \"Can't start PowerShell: program not "
                              "found\""});
  }
  {
    testing::StandIns stand_ins;
    stand_ins.add_powershell();
    // The payload given is the temporary folder itself, whose install.ps1 lies one level down, so
    // the release counts as missing and PowerShell must not be started.
    LiveInvoke run({"--payload", dir.path().string(), "install_product"});
    EXPECT_EQ(run.rest(),
              std::vector<std::string>{
                  "reject \"The Kestrova release to install is missing. "
                  "Reinstall Kestrova Manager, or unpack the whole installer "
                  "ZIP and start it from there.\""});
    EXPECT_FALSE(stand_ins.started("powershell.exe"));
  }
}

TEST(InstallProductCommand, RelativePayloadRunsItsOwnScript) {
  // PowerShell would take a relative script path from its own working
  // folder (the payload), or look a bare name up on PATH; the command text
  // names the script found from the program's working folder.
  testing::TempDir dir;
  testing::StandIns stand_ins;
  stand_ins.add_powershell();
  // The folder name holds a space, so the path must survive quoting; the script prints its
  // physical working folder to show where it ran.
  dir.write("rel payload/install.ps1", "echo \"ran in $(pwd -P)\"");
  // canonical resolves links in the temporary path, because pwd -P in the script and the recorded
  // cwd both report the physical path.
  fs::path root = fs::canonical(dir.path());
  LiveInvoke run({"--payload", "rel payload", "install_product"}, root);
  EXPECT_EQ(run.rest(),
            (std::vector<std::string>{
                log_event("\"ran in " + (root / "rel payload").string() + "\""),
                "resolve null"}));
  ASSERT_EQ(stand_ins.args("powershell.exe").size(), 5u);
  EXPECT_EQ(stand_ins.args("powershell.exe")[4],
            "[Console]::OutputEncoding = [Text.Encoding]::UTF8; & '" +
                (root / "rel payload/install.ps1").string() +
                "' -NoPause; exit $LASTEXITCODE");
  EXPECT_EQ(stand_ins.cwd("powershell.exe"), (root / "rel payload").string());
}

// tasklist output naming AfterFX.exe makes aeRunning true; the bundled version.txt with a UTF-8
// byte order mark and CR LF still reads as 3.0.1.
TEST(ProductStateCommand, PrintsTheStateOfATree) {
  testing::TempDir dir;
  testing::StandIns stand_ins;
  stand_ins.add("tasklist", "echo 'AfterFX.exe 1 Console'");
  testing::ScopedEnv appdata("APPDATA", (dir.path() / "roaming").c_str());
  testing::ScopedEnv programs("ProgramFiles", (dir.path() / "pf").c_str());
  dir.write("payload/install.ps1", "");
  dir.write("payload/files/version.txt",
            "\xEF\xBB\xBF"
            "3.0.1\r\n");
  dir.write("payload/files/Kestrova.zip", "PK");
  dir.write("payload/files/Kestrova.aex", "AEX 3");
  dir.write("roaming/Adobe/CEP/extensions/Kestrova/version.txt", "3.0.0");
  dir.write("roaming/Adobe/CEP/extensions/Kestrova/CSXS/manifest.xml", "");
  dir.write("pf/Adobe/Adobe After Effects 2025/Support Files/AfterFX.exe", "");
  dir.write(
      "pf/Adobe/Adobe After Effects 2025/Support Files/Plug-ins/"
      "Kestrova/Kestrova.aex",
      "AEX 3");
  dir.write("pf/Adobe/Adobe After Effects 2024/Support Files/AfterFX.exe", "");
  LiveInvoke run(
      {"--payload", (dir.path() / "payload").string(), "product_state"});
  // The 2025 plug-in has the same bytes as the bundled one, so it is current; 2024 has none, so
  // missing; installations are listed by name.
  EXPECT_EQ(run.rest(),
            std::vector<std::string>{
                "resolve {\"bundledVersion\":\"3.0.1\",\"installedVersion\":"
                "\"3.0.0\",\"panelInstalled\":true,\"developerCopy\":false,"
                "\"payloadOk\":true,\"ae\":[{\"name\":\"Adobe After Effects "
                "2024\",\"plugin\":\"missing\"},{\"name\":\"Adobe After "
                "Effects 2025\",\"plugin\":\"current\"}],\"aeRunning\":true}"});
  EXPECT_EQ(run.exit_code(), 0) << run.err();
}

TEST(ProductStateCommand, UnsetFoldersAreRelativeOrTheWindowsDefault) {
  // Without APPDATA the panel is looked for under the working folder;
  // without ProgramFiles under "C:\Program Files", which here is simply a
  // folder name relative to the working folder.
  testing::TempDir dir;
  testing::StandIns stand_ins;
  testing::ScopedEnv appdata("APPDATA", nullptr);
  testing::ScopedEnv programs("ProgramFiles", nullptr);
  // The panel version is read from here, but with no CSXS/manifest.xml the panel still counts as
  // not installed.
  dir.write("Adobe/CEP/extensions/Kestrova/version.txt", "1.2.3");
  dir.write(
      "C:\\Program Files/Adobe/Adobe After Effects 2024/Support Files/"
      "AfterFX.exe",
      "");
  // The relative payload folder does not exist, so bundledVersion is null and payloadOk false.
  LiveInvoke run({"--payload", "payload", "product_state"}, dir.path());
  EXPECT_EQ(run.rest(),
            std::vector<std::string>{
                "resolve {\"bundledVersion\":null,\"installedVersion\":"
                "\"1.2.3\",\"panelInstalled\":false,\"developerCopy\":false,"
                "\"payloadOk\":false,\"ae\":[{\"name\":\"Adobe After Effects "
                "2024\",\"plugin\":\"missing\"}],\"aeRunning\":false}"});
}

TEST(ProductStateCommand, EmptyFoldersAreUsedAsTheyStand) {
  // Set but empty: APPDATA gives the same relative path as unset, and
  // ProgramFiles gives the relative "Adobe".
  testing::TempDir dir;
  testing::StandIns stand_ins;
  testing::ScopedEnv appdata("APPDATA", "");
  testing::ScopedEnv programs("ProgramFiles", "");
  // A .git entry in the panel folder alone is enough to report a developer copy.
  dir.write("Adobe/CEP/extensions/Kestrova/.git", "");
  dir.write("Adobe/Adobe After Effects 2023/Support Files/AfterFX.exe", "");
  LiveInvoke run({"--payload", "payload", "product_state"}, dir.path());
  EXPECT_EQ(run.rest(),
            std::vector<std::string>{
                "resolve {\"bundledVersion\":null,\"installedVersion\":null,"
                "\"panelInstalled\":false,\"developerCopy\":true,"
                "\"payloadOk\":false,\"ae\":[{\"name\":\"Adobe After Effects "
                "2023\",\"plugin\":\"missing\"}],\"aeRunning\":false}"});
}

}  // namespace
}  // namespace kv
