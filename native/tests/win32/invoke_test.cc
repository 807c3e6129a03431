// kestrova-invoke.exe as a black box under Wine: the commands as the page
// sees them, with the stand-ins beside the program taking the place of
// tasklist, powershell, rundll32 and explorer.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>

#include "core/path_text.h"
#include "support/win32_testing.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using testing::json_string;
using testing::run_invoke;
using testing::RunOutput;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::utf8;

// The pack's pack.json as written into test archives. kFadesInfo is the reply that inspect and
// list are expected to give for it, with the fields the program adds.
constexpr char kPackJson[] = R"({"id":"fades","name":"Fades","version":"1"})";
constexpr char kFadesInfo[] =
    R"({"id":"fades","name":"Fades","version":"1",)"
    R"("categories":["In"],"presets":1,"size":45,"cover":null})";

// Replies come as the final output line. A run with no output gives "", which fails any comparison
// with a reply.
std::string last_line(const RunOutput& run) {
  std::vector<std::string> lines = run.lines();
  return lines.empty() ? "" : lines.back();
}

// Every file that the openers left in `dir`, once `count` are there.
std::vector<std::string> opener_records(const fs::path& dir, size_t count) {
  std::vector<std::string> records;
  for (int i = 0; i < 1000 && records.size() < count; ++i) {
    // Each pass rereads the folder from scratch, so records are never counted twice. A directory
    // error is held in `ec` and simply yields no records for that pass.
    records.clear();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
      if (entry.path().extension() == ".txt")
        records.push_back(testing::read_file(entry.path()).value_or(""));
    if (records.size() < count) Sleep(20);
  }
  return records;
}

class InvokeTest : public ::testing::Test {
 protected:
  // The environment is pointed into the test's temporary folder. Data and roaming folders, the
  // tasklist and PowerShell logs, the canned tasklist output and the opener records all land under
  // `dir_`.
  InvokeTest()
      : local_("LOCALAPPDATA", dir_.path() / "Local"),
        appdata_("APPDATA", dir_.path() / "Roaming"),
        tasklist_log_("KV_TASKLIST_LOG", dir_.path() / "tasklist.log"),
        tasklist_output_("KV_TASKLIST_OUTPUT", dir_.path() / "tasklist.out"),
        powershell_log_("KV_POWERSHELL_LOG", dir_.path() / "powershell.log"),
        opener_log_("KV_OPENER_LOG", dir_.path() / "openers") {
    // The opener programs write into this folder, and opener_records iterates it, so it must exist
    // before any command runs.
    fs::create_directories(dir_ / "openers");
  }
  // Matches the rule that the data folder is LOCALAPPDATA plus the product folder, with "packs"
  // under it.
  fs::path packs() const { return dir_ / "Local/Kestrova/packs"; }

  // Declared before the ScopedEnv members and so built first. Their initialisers read
  // `dir_.path()`, which would not yet exist if the order were swapped.
  TempFolder dir_;
  ScopedEnv local_, appdata_, tasklist_log_, tasklist_output_, powershell_log_,
      opener_log_;
};

// The path holds non-ASCII letters, an apostrophe and spaces, to exercise its passage as JSON
// through the command line.
TEST_F(InvokeTest, InspectListAndDeleteUnderNonAsciiPaths) {
  const fs::path file = dir_ /
                        "Dr\xC3\xB6p O'Neil/F\xC3\xA4"
                        "des \xE4\xB8\xAD.kvpack";
  fs::create_directories(file.parent_path());
  // The archive wraps the pack in a top-level "Fades/" folder. The id and name still come from
  // pack.json.
  testing::write_zip(file, {{"Fades/pack.json", kPackJson},
                            {"Fades/presets/01 In/a.json", "{}"}});
  RunOutput inspect = run_invoke(
      {"inspect_pack", R"({"path":)" + json_string(utf8(file)) + "}"});
  EXPECT_EQ(inspect.exit_code, 0) << inspect.err;
  EXPECT_EQ(last_line(inspect), std::string("resolve ") + kFadesInfo);

  // An installed copy, as the installer leaves it.
  dir_.write("Local/Kestrova/packs/fades/pack.json", kPackJson);
  dir_.write("Local/Kestrova/packs/fades/presets/01 In/a.json", "{}");
  RunOutput list = run_invoke({"list_packs"});
  EXPECT_EQ(last_line(list), std::string("resolve [") + kFadesInfo + "]");

  // A delete that works replies with null. A second delete of the same id exits with code 1 and is
  // rejected.
  RunOutput del = run_invoke({"delete_pack", R"({"id":"fades"})"});
  EXPECT_EQ(last_line(del), "resolve null") << del.out;
  EXPECT_FALSE(fs::exists(packs() / "fades"));
  // The job's lock files went with their locks.
  EXPECT_TRUE(fs::is_empty(packs() / ".staging"));
  RunOutput again = run_invoke({"delete_pack", R"({"id":"fades"})"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(last_line(again), R"(reject "Pack \"fades\" is not installed")");
  EXPECT_EQ(last_line(run_invoke({"list_packs"})), "resolve []");
}

// A copy that a killed installation left moved aside (noted for restoring,
// by a version that worked in packs-staging) goes back as the program
// starts; the half-made work folder goes.
TEST_F(InvokeTest, StartUpRecoversKilledJobs) {
  // A moved-aside copy in the sibling packs-staging folder, whose lock text names the pack to
  // restore.
  dir_.write("Local/Kestrova/packs-staging/fades-old-41-100/pack.json",
             kPackJson);
  dir_.write(
      "Local/Kestrova/packs-staging/fades-old-41-100/presets/01 In/a.json",
      "{}");
  dir_.write("Local/Kestrova/packs-staging/fades-old-41-100.lock",
             "restore fades");
  // A half-made work folder whose lock says "remove".
  dir_.write("Local/Kestrova/packs/.staging/fades-41-200/presets/x.json", "{}");
  dir_.write("Local/Kestrova/packs/.staging/fades-41-200.lock", "remove");
  // Recovery runs at start-up, before list_packs answers. The restored copy is listed, and both
  // staging folders end up empty.
  RunOutput list = run_invoke({"list_packs"});
  EXPECT_EQ(last_line(list), std::string("resolve [") + kFadesInfo + "]");
  EXPECT_TRUE(fs::is_empty(packs().parent_path() / "packs-staging"));
  EXPECT_TRUE(fs::is_empty(packs() / ".staging"));
}

// Ids that Windows would map to another pack's folder or to a device are
// no pack ids.
TEST_F(InvokeTest, IdsThatNameNoFolderOfTheirOwn) {
  // Windows opens "nul" as a device and treats "COM1" with any extension the same way. It drops a
  // trailing dot, so "abc." would name the folder "abc". Each id is therefore refused both inside
  // an archive and as a delete argument, with a different message for each.
  for (const char* id : {"nul", "COM1.json", "abc."}) {
    SCOPED_TRACE(id);
    // The same archive path is rewritten for each id.
    const fs::path file = dir_ / "p.kvpack";
    testing::write_zip(file,
                       {{"pack.json", std::string(R"({"id":")") + id + "\"}"},
                        {"presets/a.json", "{}"}});
    RunOutput inspect = run_invoke(
        {"inspect_pack", R"({"path":)" + json_string(utf8(file)) + "}"});
    EXPECT_EQ(last_line(inspect),
              "reject " + json_string(std::string("The pack id \"") + id +
                                      "\" can only use Latin letters, digits, "
                                      "\".\", \"_\" and \"-\" (pack.json "
                                      "\"id\")"));
    RunOutput del =
        run_invoke({"delete_pack", R"({"id":)" + json_string(id) + "}"});
    EXPECT_EQ(last_line(del), "reject " + json_string(std::string("\"") + id +
                                                      "\" is not a pack id"));
  }
}

TEST_F(InvokeTest, InspectRejections) {
  // Parsed as an archive and refused as "not a ZIP archive", even though the name ends in .kvpack.
  const fs::path text = dir_.write("n\xC3\xB6t a pack.kvpack", "just text");
  EXPECT_EQ(
      last_line(run_invoke(
          {"inspect_pack", R"({"path":)" + json_string(utf8(text)) + "}"})),
      R"(reject "Not a pack file: it is not a ZIP archive")");
  const std::string missing = utf8(dir_ / "gone.kvpack");
  const std::string line = last_line(
      run_invoke({"inspect_pack", R"({"path":)" + json_string(missing) + "}"}));
  // The system's own text for the missing file, with its code.
  EXPECT_TRUE(
      line.starts_with("reject " + json_string("Can't open " + missing + ": ")
                                       .substr(0, 12 + missing.size())))
      << line;
  // 2 is the Windows error code for a file that is not found.
  EXPECT_TRUE(line.ends_with("(os error 2)\"")) << line;
  // A non-string `path` fails while the arguments are read, before any file is touched.
  EXPECT_EQ(
      last_line(run_invoke({"inspect_pack", R"({"path":7})"}))
          .rfind("reject \"invalid args `path` for command `inspect_pack`: ",
                 0),
      0u);
}

// Each "--argv" adds one argument as the program's own command line would hold it. Only the
// existing file with the pack extension is kept, matched without regard to case ("KvPack"). The
// .txt file and the missing pack are dropped.
TEST_F(InvokeTest, StartupFilesComeFromTheUnicodeCommandLine) {
  const fs::path file = dir_.write("St\xC3\xA4rt 'x'.KvPack", "x");
  const fs::path other = dir_.write("readme.txt", "x");
  RunOutput run =
      run_invoke({"--argv", utf8(file), "--argv", utf8(other), "--argv",
                  utf8(dir_ / "missing.kvpack"), "startup_files"});
  EXPECT_EQ(last_line(run), "resolve [" + json_string(utf8(file)) + "]");
}

TEST_F(InvokeTest, ProductStateFindsInstallationsAndTheirPlugins) {
  const fs::path payload = dir_ /
                           "Rel\xC3\xA9"
                           "ase O'Neil/payload";
  // The bundled version.txt starts with a UTF-8 byte order mark and has spaces, CR LF endings and
  // a second line, yet it reads as "2.4.0".
  dir_.write(
      "Rel\xC3\xA9"
      "ase O'Neil/payload/install.ps1",
      "exit 0");
  dir_.write(
      "Rel\xC3\xA9"
      "ase O'Neil/payload/files/version.txt",
      "\xEF\xBB\xBF 2.4.0 \r\nlater\r\n");
  dir_.write(
      "Rel\xC3\xA9"
      "ase O'Neil/payload/files/Kestrova.zip",
      "zip");
  dir_.write(
      "Rel\xC3\xA9"
      "ase O'Neil/payload/files/Kestrova.aex",
      "plugin v2");
  dir_.write("Roaming/Adobe/CEP/extensions/Kestrova/version.txt", "2.3.1\n");
  dir_.write("Roaming/Adobe/CEP/extensions/Kestrova/CSXS/manifest.xml", "<x/>");
  // The panel folder holds a ".git" file beside its manifest, and the expected reply has
  // developerCopy true.
  dir_.write("Roaming/Adobe/CEP/extensions/Kestrova/.git", "gitdir: x");
  // Wine sets ProgramFiles afresh in every process that it starts, so the
  // installations go where the program looks: the test prefix's own
  // C:\Program Files\Adobe, removed again at the end.
  const fs::path adobe = path_from_utf8("C:\\Program Files\\Adobe");
  // The test refuses to run if the folder already exists, so the cleanup below can only remove
  // what the test made itself.
  ASSERT_FALSE(fs::exists(adobe));
  // The destructor runs even when an ASSERT returns early from the test, and any removal error is
  // kept in `ec` rather than thrown.
  struct RemoveAtEnd {
    fs::path path;
    ~RemoveAtEnd() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } remove_at_end{adobe};
  auto write = [&](const std::string& relative, std::string_view bytes) {
    // make_preferred turns the forward slashes into backslashes.
    fs::path file = (adobe / path_from_utf8(relative)).make_preferred();
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  };
  // In the expected reply, a folder with the program file but no plugin gives "missing". A plugin
  // with the same bytes as the payload's gives "current", and one with other bytes gives "other".
  // The lower-case 2023 folder and the 2022 folder without a program file are not listed. The
  // entries come sorted by name.
  write("Adobe After Effects 2025/Support Files/AfterFX.exe", "");
  write("Adobe After Effects 2024/Support Files/AfterFX.exe", "");
  write(
      "Adobe After Effects 2024/Support Files/Plug-ins/Kestrova/"
      "Kestrova.aex",
      "plugin v2");
  write("Adobe After Effects 2024 (Beta)/Support Files/AfterFX.exe", "");
  write(
      "Adobe After Effects 2024 (Beta)/Support Files/Plug-ins/Kestrova/"
      "Kestrova.aex",
      "plugin v1");
  write("adobe after effects 2023/Support Files/AfterFX.exe", "");
  write("Adobe After Effects 2022/readme.txt", "no program");
  // The canned tasklist output names the running program, which gives aeRunning true.
  dir_.write("tasklist.out",
             "Image Name  PID\r\nAFTERFX.EXE  4242 Console\r\n");

  RunOutput run = run_invoke({"--payload", utf8(payload), "product_state"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(last_line(run),
            R"(resolve {"bundledVersion":"2.4.0","installedVersion":"2.3.1",)"
            R"("panelInstalled":true,"developerCopy":true,"payloadOk":true,)"
            R"("ae":[{"name":"Adobe After Effects 2024","plugin":"current"},)"
            R"j({"name":"Adobe After Effects 2024 (Beta)","plugin":"other"},)j"
            R"({"name":"Adobe After Effects 2025","plugin":"missing"}],)"
            R"("aeRunning":true})");
}

TEST_F(InvokeTest, AeRunningAsksTasklistForTheImageName) {
  // Each pair is a canned tasklist output and the expected answer. The image name is found as a
  // substring in any letter case, even between other characters or after invalid bytes. The "INFO"
  // text and empty output both give false.
  const std::pair<std::string, bool> cases[] = {
      {"INFO: No tasks are running which match the specified criteria.\r\n",
       false},
      {"AfterFX.exe                   5012 Console    1  812,000 K\r\n", true},
      {"xxafterfx.exeyy", true},
      {"\xFF\xFE broken \xFF afterFX.EXE", true},
      {"", false}};
  for (const auto& [output, running] : cases) {
    dir_.write("tasklist.out", output);
    RunOutput run = run_invoke({"ae_running"});
    EXPECT_EQ(last_line(run), running ? "resolve true" : "resolve false")
        << output;
  }
  // The exact call: three arguments, the filter quoted as one.
  std::optional<std::string> log = testing::read_file(dir_ / "tasklist.log");
  ASSERT_TRUE(log.has_value());
  // The first search checks the command line as one string, with the filter in quotes. The second
  // checks how it splits, into exactly three arguments.
  EXPECT_NE(log->find("/FI \"IMAGENAME eq AfterFX.exe\" /NH\n"),
            std::string::npos)
      << *log;
  EXPECT_NE(log->find("arg: /FI\narg: IMAGENAME eq AfterFX.exe\narg: /NH\n"),
            std::string::npos)
      << *log;
  // A failing tasklist that still names the program counts as running.
  ScopedEnv code("KV_TASKLIST_EXIT", std::string("1"));
  dir_.write("tasklist.out", "AfterFX.exe");
  EXPECT_EQ(last_line(run_invoke({"ae_running"})), "resolve true");
}

class InstallProductTest : public InvokeTest {
 protected:
  // A payload folder whose path needs its quotes doubled: the apostrophe
  // and U+2019, which PowerShell takes as an apostrophe too.
  static constexpr char kRelease[] =
      "O'Neil's R\xC3\xA9lease \xE2\x80\x99quoted\xE2\x80\x99";
  fs::path payload() const { return dir_ / kRelease / "payload"; }
  // The script is rewritten before each run and started through --payload, so one test can run
  // several scripts.
  RunOutput install(const std::string& script) {
    dir_.write(std::string(kRelease) + "/payload/install.ps1", script);
    return run_invoke({"--payload", utf8(payload()), "install_product"});
  }
};

TEST_F(InstallProductTest, RunsTheScriptWithTheSpecifiedCommandLine) {
  RunOutput run = install("out step 1\nexit 0\n");
  EXPECT_EQ(run.lines(), (std::vector<std::string>{
                             R"(event install-log "step 1")", "resolve null"}))
      << run.err;
  std::optional<std::string> log = testing::read_file(dir_ / "powershell.log");
  ASSERT_TRUE(log.has_value());
  std::string quoted;
  // Doubles each ASCII apostrophe, as a PowerShell single-quoted string requires.
  for (char c : utf8(payload() / "install.ps1")) {
    quoted += c;
    if (c == '\'') quoted += c;
  }
  // Doubles each U+2019 (3 bytes in UTF-8) by putting another copy before it, then searches on
  // from `at + 6`, just past both copies, so it does not find the copy it just added.
  for (size_t at = quoted.find("\xE2\x80\x99"); at != std::string::npos;
       at = quoted.find("\xE2\x80\x99", at + 6))
    quoted.insert(at, "\xE2\x80\x99");
  EXPECT_NE(log->find("arg: -NoProfile\narg: -ExecutionPolicy\narg: Bypass\n"
                      "arg: -Command\n"
                      "arg: [Console]::OutputEncoding = [Text.Encoding]::UTF8; "
                      "& '" +
                      quoted + "' -NoPause; exit $LASTEXITCODE\n"),
            std::string::npos)
      << *log;
  // The script runs with the payload folder as its working directory.
  EXPECT_NE(log->find("cwd: " + utf8(payload()) + "\n"), std::string::npos)
      << *log;
}

TEST_F(InstallProductTest, StreamsOutputThenErrorLinesAndJudgesTheExitCode) {
  // All output lines come before any error line. Output lines keep their spaces, lose only their
  // CR LF and are reported even when empty. Error lines are trimmed, and a blank one, such as "err
  // ", is dropped.
  RunOutput run = install(
      "out first\nerr   warned  \noutcr   second line  \nout\nerr \n"
      "outcr third\nerr late\nexit 3\n");
  // A script exit code other than 0 makes the program exit with 1 and reject, quoting the script's
  // code.
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.lines(),
            (std::vector<std::string>{
                R"(event install-log "first")",
                R"(event install-log "  second line  ")",
                R"(event install-log "")", R"(event install-log "third")",
                R"(event install-log "warned")", R"(event install-log "late")",
                "reject \"The installation stopped (exit code 3). See the "
                "messages above.\""}));
}

TEST_F(InstallProductTest, ExitCodesAndBrokenOutput) {
  // A negative exit code is reported signed, as -1.
  EXPECT_EQ(last_line(install("exit -1\n")),
            "reject \"The installation stopped (exit code -1). See the "
            "messages above.\"");
  // Lines in the console's code page (here Latin-1 "Café" and a stray
  // byte) show U+FFFD, and the lines after them still come, on both
  // streams.
  RunOutput run = install(
      "out one\nouthex 61FF0A\nout after\nouthex 436166E90D0A\n"
      "errhex 4572E975720D0A\nerr e\n");
  // Each invalid byte becomes U+FFFD, and the CR LF endings are removed.
  EXPECT_EQ(run.lines(), (std::vector<std::string>{
                             R"(event install-log "one")",
                             "event install-log \"a\xEF\xBF\xBD\"",
                             R"(event install-log "after")",
                             "event install-log \"Caf\xEF\xBF\xBD\"",
                             "event install-log \"Er\xEF\xBF\xBDur\"",
                             R"(event install-log "e")", "resolve null"}));
}

// A line longer than a line may be is shown cut, ending in "…", and the
// lines after it come; of error output beyond what is kept, its last part
// is shown, from a whole line, after a line "…".
TEST_F(InstallProductTest, LongLinesAndLongErrorOutputAreCut) {
  // Far longer than the 64 KiB (65536-byte) limit, so the line comes back as 65536 'x' followed by
  // "…".
  constexpr size_t kLongLine = 200000;
  // Lines of 100 bytes: "error line", 88 dots, CR LF.
  const std::string error_line = "error line" + std::string(88, '.');
  std::string error_hex;
  // Each byte of the line is spelled as two upper-case hex digits for the script's "errrep"
  // command.
  for (char c : error_line + "\r\n") {
    static constexpr char kHex[] = "0123456789ABCDEF";
    error_hex += kHex[static_cast<unsigned char>(c) >> 4];
    error_hex += kHex[c & 15];
  }
  // 12000 lines of 100 bytes is 1,200,000 bytes, more than the 1 MiB (1,048,576 bytes) kept of
  // error output.
  constexpr size_t kErrorLines = 12000;
  RunOutput run =
      install("outrep " + std::to_string(kLongLine) +
              " 78\nout\nout after\nerrrep " + std::to_string(kErrorLines) +
              " " + error_hex + "\nerr the real reason\nexit 2\n");
  std::vector<std::string> expected = {
      "event install-log \"" + std::string(64 * 1024, 'x') + "\xE2\x80\xA6\"",
      R"(event install-log "after")", "event install-log \"\xE2\x80\xA6\""};
  // The error lines that begin within the last 1 MiB of the error output,
  // whose last line is "the real reason" and CR LF.
  const size_t from = kErrorLines * 100 + 17 - (1 << 20);
  for (size_t i = (from + 99) / 100; i < kErrorLines; ++i)
    expected.push_back("event install-log \"" + error_line + "\"");
  expected.push_back(R"(event install-log "the real reason")");
  expected.push_back(
      "reject \"The installation stopped (exit code 2). See the messages "
      "above.\"");
  EXPECT_TRUE(run.lines() == expected)
      << run.lines().size() << " lines; " << run.err;
}

TEST_F(InstallProductTest, MissingScriptStartsNothing) {
  // The folder exists but holds no install.ps1, so the command refuses before starting PowerShell,
  // which is why no log file appears.
  fs::create_directories(payload());
  RunOutput run = run_invoke({"--payload", utf8(payload()), "install_product"});
  EXPECT_EQ(last_line(run),
            "reject \"The Kestrova release to install is missing. Reinstall "
            "Kestrova Manager, or unpack the whole installer ZIP and start it "
            "from there.\"");
  EXPECT_FALSE(fs::exists(dir_ / "powershell.log"));
}

TEST_F(InvokeTest, OpenUrlHandsHttpAddressesToRundll32) {
  // All three calls resolve null, but only one opener record is expected: the one whose query
  // string and space arrive as a single argument.
  EXPECT_EQ(last_line(run_invoke({"open_url", R"({"url":"HTTPS://x.org"})"})),
            "resolve null");
  EXPECT_EQ(last_line(run_invoke({"open_url", R"({"url":"mailto:a@b.c"})"})),
            "resolve null");
  EXPECT_EQ(
      last_line(run_invoke(
          {"open_url", R"({"url":"https://store.example/p?a=1&b=2 x"})"})),
      "resolve null");
  std::vector<std::string> records = opener_records(dir_ / "openers", 1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("program: rundll32\n"), std::string::npos);
  EXPECT_NE(records[0].find("arg: url.dll,FileProtocolHandler\n"
                            "arg: https://store.example/p?a=1&b=2 x\n"),
            std::string::npos)
      << records[0];
  // A missing required key is refused while the arguments are read, with the message naming the
  // command and the key.
  EXPECT_EQ(last_line(run_invoke({"open_url", "{}"})),
            "reject \"invalid args `url` for command `open_url`: command "
            "open_url missing required key url\"");
}

TEST_F(InvokeTest, OpenPacksFolderMakesItAndShowsIt) {
  // The packs folder is created first, so the folder handed over exists even on a first start.
  EXPECT_EQ(last_line(run_invoke({"open_packs_folder"})), "resolve null");
  EXPECT_TRUE(fs::is_directory(packs()));
  std::vector<std::string> records = opener_records(dir_ / "openers", 1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].starts_with("program: explorer\n")) << records[0];
  EXPECT_NE(records[0].find("\narg: " + utf8(packs()) + "\ncwd: "),
            std::string::npos)
      << records[0];
}

TEST_F(InvokeTest, AccountInfoFromTheLicenseRecord) {
  // With no license file, every field is empty.
  EXPECT_EQ(last_line(run_invoke({"account_info"})),
            R"(resolve {"signedIn":false,"name":"","email":"","keyHint":""})");
  // The license file starts with a byte order mark and still parses. Of the key
  // "KV1-ABCD-EFGHI-WXYZ", the third group is masked one asterisk per character, giving
  // "KV1-ABCD-*****-WXYZ".
  dir_.write("Local/Kestrova/license/license.json",
             "\xEF\xBB\xBF{\"user\":{\"name\":\"Zo\xC3\xAB O'Neil\","
             "\"email\":\"z@o.ie\"},\"key\":\"KV1-ABCD-EFGHI-WXYZ\"}");
  EXPECT_EQ(last_line(run_invoke({"account_info"})),
            "resolve {\"signedIn\":true,\"name\":\"Zo\xC3\xAB O'Neil\","
            "\"email\":\"z@o.ie\",\"keyHint\":\"KV1-ABCD-*****-WXYZ\"}");
}

TEST_F(InvokeTest, UnknownCommandsAreRefused) {
  // Command names are matched exactly, so "Open_url" does not reach open_url.
  RunOutput run = run_invoke({"Open_url", "{}"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(last_line(run), R"(reject "Command Open_url not found")");
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// A copy of kestrova-invoke.exe with the PowerShell stand-in beside it, in
// a folder whose name needs care, to see which payload folder it picks.
class PayloadChoiceTest : public InvokeTest {
 protected:
  // Both programs are copied beside each other into a folder whose name has an apostrophe and a
  // non-ASCII letter. Run from there without --payload, the program has to choose its payload
  // folder itself.
  PayloadChoiceTest() {
    fs::create_directories(app());
    for (const char* name : {"kestrova-invoke.exe", "powershell.exe"})
      fs::copy_file(testing::test_bin_dir() / name, app() / name);
  }
  fs::path app() const { return dir_ / "App O'Neil \xC3\xA9"; }
  RunOutput install() {
    return testing::run_program(app() / "kestrova-invoke.exe",
                                {"install_product"});
  }
};

// When a payload\install.ps1 exists it wins over the install.ps1 beside the program, and the
// script runs with payload as its working directory.
TEST_F(PayloadChoiceTest, PayloadFolderBesideTheProgram) {
  dir_.write("App O'Neil \xC3\xA9/payload/install.ps1", "out from payload\n");
  dir_.write("App O'Neil \xC3\xA9/install.ps1",
             "out from the program's folder\n");
  RunOutput run = install();
  EXPECT_EQ(run.lines(),
            (std::vector<std::string>{R"(event install-log "from payload")",
                                      "resolve null"}))
      << run.err;
  std::optional<std::string> log = testing::read_file(dir_ / "powershell.log");
  ASSERT_TRUE(log.has_value());
  EXPECT_NE(log->find("cwd: " + utf8(app() / "payload") + "\n"),
            std::string::npos)
      << *log;
}

TEST_F(PayloadChoiceTest, ProgramFolderWhenPayloadHasNoScriptFile) {
  // A folder named install.ps1 is not the script.
  fs::create_directories(app() / "payload" / "install.ps1");
  dir_.write("App O'Neil \xC3\xA9/install.ps1",
             "out from the program's folder\n");
  RunOutput run = install();
  EXPECT_EQ(run.lines(), (std::vector<std::string>{
                             R"(event install-log "from the program's folder")",
                             "resolve null"}))
      << run.err;
}

}  // namespace
}  // namespace kv
