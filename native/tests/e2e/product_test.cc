// The product card: a release in the payload folder beside the program, an
// After Effects installation under ProgramFiles, and a stand-in for
// powershell.exe on PATH that runs install.ps1 with sh.
#include <sys/stat.h>

#include "e2e_session.h"
#include "product/install_script.h"

namespace kv::testing {
namespace {

using ::testing::HasSubstr;

class ProductTest : public E2eTest {
 protected:
  void SetUp() override {
    std::filesystem::path payload = app_dir() / "payload";
    std::filesystem::create_directories(payload / "files");
    std::ofstream(payload / "files" / "version.txt") << "1.4.0\n";
    std::ofstream(payload / "files" / "Kestrova.zip") << "PK";
    std::ofstream(payload / "files" / "Kestrova.aex") << "AEX 1.4.0";
    std::filesystem::path ae = root() / "programs" / "Adobe" /
                               "Adobe After Effects 2024" / "Support Files";
    std::filesystem::create_directories(ae);
    std::ofstream(ae / "AfterFX.exe") << "";
    // Runs the script that the -Command text names, as PowerShell would.
    write_executable(stand_in_dir() / "powershell.exe",
                     "#!/bin/sh\n"
                     "[ \"$1 $2 $3 $4\" = '-NoProfile -ExecutionPolicy Bypass "
                     "-Command' ] || exit 90\n"
                     "path=${5#*& \\'}\n"
                     "path=${path%\\' -NoPause*}\n"
                     "exec sh \"$(printf '%s' \"$path\" | sed \"s/''/'/g\")\" "
                     "-NoPause\n");
  }

  void write_script(const std::string& body) {
    std::ofstream(app_dir() / "payload" / "install.ps1") << body;
  }

  static void write_executable(const std::filesystem::path& path,
                               const std::string& text) {
    std::ofstream(path) << text;
    chmod(path.c_str(), 0755);
  }

  // Starts the program, presses Install and waits until the script has
  // failed (the button offers "Try again").
  bool install_and_fail() {
    if (!start({.own_copy = true})) return false;
    if (!wait_for("!document.getElementById('upd').disabled",
                  "the Install button"))
      return false;
    click("#upd");
    return wait_for(
        "document.getElementById('upd').textContent === 'Try again'",
        "the installation to fail");
  }

  std::string status() {
    return js_text(
        "const s = document.querySelector('.product-status');"
        "return s ? s.textContent : '';");
  }
  std::string status_colour() {
    return js_text(
        "return document.querySelector('.product-status').style.color");
  }
};

TEST_F(ProductTest, InstallsWithTheScriptsLinesAsTheyArrive) {
  std::string go = (root() / "go").string();
  write_script(
      "echo '== Closing After Effects'\n"
      "echo 'Copying the panel'\n"
      "while [ ! -e '" +
      go +
      "' ]; do sleep 0.02; done\n"
      "panel=\"$APPDATA/Adobe/CEP/extensions/Kestrova\"\n"
      "mkdir -p \"$panel/CSXS\" && echo '<ExtensionManifest/>' > "
      "\"$panel/CSXS/manifest.xml\"\n"
      "cp files/version.txt \"$panel/version.txt\"\n"
      "plugin=\"$ProgramFiles/Adobe/Adobe After Effects 2024/Support "
      "Files/Plug-ins/Kestrova\"\n"
      "mkdir -p \"$plugin\" && cp files/Kestrova.aex \"$plugin/\"\n"
      "echo 'Plug-in copied'\n"
      "echo '== Done'\n");
  ASSERT_TRUE(start({.own_copy = true}));
  ASSERT_TRUE(
      wait_for("document.getElementById('upd').textContent === "
               "'Install' && !document.getElementById('upd').disabled",
               "the Install button"));
  EXPECT_THAT(status(), HasSubstr("is ready to install"));
  shot("ready");

  click("#upd");
  // While the script waits, the card shows its latest line.
  ASSERT_TRUE(
      wait_for("document.querySelector('.product-status')"
               ".textContent === 'Copying the panel'",
               "the script's first lines"));
  EXPECT_EQ(js_text("return document.getElementById('upd').textContent"),
            "Installing…");
  click("#logToggle");
  ASSERT_TRUE(wait_for("document.getElementById('log')", "the log"));
  EXPECT_EQ(js_text("return document.getElementById('log').textContent"),
            "== Closing After Effects\nCopying the panel");
  EXPECT_EQ(js_text("return document.getElementById('logToggle').textContent"),
            "Hide details");
  shot("running");

  std::ofstream(go) << "";
  ASSERT_TRUE(
      wait_for("document.querySelector('.product-status')"
               ".textContent === 'Installed. Start After Effects, "
               "then Window > Extensions > Kestrova.'",
               "the installation to end well"));
  shot("installed");
  EXPECT_EQ(status_colour(), "var(--gr)");
  EXPECT_EQ(
      js_text("return document.getElementById('log').textContent"),
      "== Closing After Effects\nCopying the panel\nPlug-in copied\n== Done");
  EXPECT_EQ(js_text("return document.getElementById('upd').textContent"),
            "Up to date");
  EXPECT_TRUE(js("return document.getElementById('upd').disabled").as_bool());
}

TEST_F(ProductTest, AFailingScriptShowsItsExitCodeAndOffersTryAgain) {
  write_script(
      "echo 'Copying the panel'\n"
      "echo 'Access to the extensions folder was denied.' >&2\n"
      "echo 'Giving up'\n"
      "exit 3\n");
  ASSERT_TRUE(install_and_fail());
  shot("failed");
  EXPECT_EQ(status(),
            "The installation stopped (exit code 3). See the messages above.");
  EXPECT_EQ(status_colour(), "var(--err)");
  EXPECT_FALSE(js("return document.getElementById('upd').disabled").as_bool());
  // The log unfolds by itself, the error output after the script's lines.
  EXPECT_EQ(js_text("return document.getElementById('log').textContent"),
            "Copying the panel\nGiving up\n"
            "Access to the extensions folder was denied.");

  // Without PowerShell (as on Linux), trying again says why it can't.
  std::filesystem::remove(stand_in_dir() / "powershell.exe");
  click("#upd");
  ASSERT_TRUE(
      wait_for("document.querySelector('.product-status').textContent "
               "=== \"Can't start PowerShell: program not found\"",
               "the missing PowerShell"));
  shot("no-powershell");
  EXPECT_EQ(js_text("return document.getElementById('upd').textContent"),
            "Try again");
}

// A console program that prints in its code page: a Latin-1 line shows
// U+FFFD in the log, and everything after it still comes, more than a pipe
// holds (its longest line shown cut, ending in "…"); the run ends with the
// script's own exit code.
TEST_F(ProductTest, LinesThatAreNotUtf8StayInTheLog) {
  write_script(
      "printf 'Copying the caf\\351 panel\\n'\n"
      "head -c 200000 /dev/zero | tr '\\0' x; echo\n"
      "echo 'Giving up'\n"
      "printf 'Acc\\350s refus\\351\\n' >&2\n"
      "exit 3\n");
  ASSERT_TRUE(install_and_fail());
  EXPECT_EQ(status(),
            "The installation stopped (exit code 3). See the messages above.");
  EXPECT_EQ(js_text("return document.getElementById('log').textContent"),
            "Copying the caf\xEF\xBF\xBD panel\n" +
                std::string(kMaxLogLineBytes, 'x') +
                "\xE2\x80\xA6\nGiving up\nAcc\xEF\xBF\xBDs "
                "refus\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kv::testing
