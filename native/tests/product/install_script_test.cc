#include "product/install_script.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <climits>
#include <deque>

#include "product/line_reader.h"
#include "product/output_tail.h"
#include "stand_ins.h"
#include "testing/limited_run.h"
#include "testing/recording_app.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using testing::log_payloads;

constexpr char kHead[] =
    "[Console]::OutputEncoding = [Text.Encoding]::UTF8; & '";
constexpr char kTail[] = "' -NoPause; exit $LASTEXITCODE";

std::string stopped(int code) {
  return "The installation stopped (exit code " + std::to_string(code) +
         "). See the messages above.";
}

// A release whose install.ps1 is a shell script for the powershell.exe
// stand-in to run.
struct Release {
  testing::TempDir dir;
  testing::StandIns stand_ins;
  fs::path payload;
  explicit Release(std::string_view script, std::string folder = "payload")
      : payload(dir.path() / folder) {
    stand_ins.add_powershell();
    dir.write(folder + "/install.ps1", script);
  }
  Result<void> run(testing::RecordingApp& app) {
    return run_install_script(app, payload);
  }
};

TEST(QuotePowershellSingle, DoublesEverySingleQuoteCharacter) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"C:\\Program Files\\Kestrova\\install.ps1",
       "C:\\Program Files\\Kestrova\\install.ps1"},
      {"it's", "it''s"},
      {"''", "''''"},
      {"\xE2\x80\x98x\xE2\x80\x99",
       "\xE2\x80\x98\xE2\x80\x98x\xE2\x80\x99\xE2\x80\x99"},
      {"\xE2\x80\x9A\xE2\x80\x9B",
       "\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B"},
      // Double quotation marks, $ and backticks mean nothing in a
      // single-quoted string.
      {"\xE2\x80\x9C$x`\"\xE2\x80\x9D", "\xE2\x80\x9C$x`\"\xE2\x80\x9D"},
      {"\xE2\x80", "\xE2\x80"},
      {"\xC3\xBC", "\xC3\xBC"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_powershell_single(c.in), c.out);
}

TEST(JudgeExitCode, SignedThirtyTwoBits) {
  EXPECT_TRUE(judge_exit_code(0).has_value());
  struct Case {
    int code;
    const char* shown;
  } cases[] = {
      {1, "1"},
      {255, "255"},
      {-1, "-1"},
      // Windows reports 0xFFFFFFFF for exit -1.
      {static_cast<int>(0xFFFFFFFFu), "-1"},
      {INT_MIN, "-2147483648"},
      {INT_MAX, "2147483647"},
  };
  for (const auto& c : cases) {
    Result<void> r = judge_exit_code(c.code);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), std::string("The installation stopped (exit code ") +
                             c.shown + "). See the messages above.");
  }
}

// Delivers fixed chunks, then the end or an error.
class ChunkPipe : public PipeReader {
 public:
  ChunkPipe(std::deque<std::string> chunks, bool fail_at_end)
      : chunks_(std::move(chunks)), fail_(fail_at_end) {}
  Result<size_t> read(std::span<char> buffer) override {
    if (chunks_.empty()) {
      if (fail_) return Fail("Input/output error (os error 5)");
      return size_t{0};
    }
    std::string& c = chunks_.front();
    size_t n = std::min(c.size(), buffer.size());
    std::copy_n(c.begin(), n, buffer.begin());
    c.erase(0, n);
    if (c.empty()) chunks_.pop_front();
    return n;
  }

 private:
  std::deque<std::string> chunks_;
  bool fail_;
};

std::vector<std::string> all_lines(LineReader& reader,
                                   LineReader::Status* last) {
  std::vector<std::string> lines;
  std::string line;
  while ((*last = reader.next(&line)) == LineReader::Status::kLine)
    lines.push_back(line);
  return lines;
}

TEST(LineReader, SplitsAtLfAcrossReads) {
  std::string long_line(20000, 'x');
  struct Case {
    std::deque<std::string> chunks;
    bool fail;
    std::vector<std::string> lines;
    LineReader::Status end;
  } cases[] = {
      {{"a\r", "\nb\n", "\n", "c\r"},
       false,
       {"a", "b", "", "c\r"},
       LineReader::Status::kEnd},
      {{"one\r\r\n", "  two  \n"},
       false,
       {"one\r", "  two  "},
       LineReader::Status::kEnd},
      {{long_line.substr(0, 9000), long_line.substr(9000) + "\nend"},
       false,
       {long_line, "end"},
       LineReader::Status::kEnd},
      {{"whole\npart"}, true, {"whole"}, LineReader::Status::kError},
      {{}, false, {}, LineReader::Status::kEnd},
  };
  for (auto& c : cases) {
    ChunkPipe pipe(c.chunks, c.fail);
    LineReader reader(pipe, kMaxLogLineBytes);
    LineReader::Status last;
    EXPECT_EQ(all_lines(reader, &last), c.lines);
    EXPECT_EQ(last, c.end);
    std::string line;
    EXPECT_EQ(reader.next(&line), c.end);
  }
}

// Lines longer than the bound (8 bytes here) are cut there, before the
// character that the bound falls in, and end in "…"; the rest of such a
// line is skipped, and the lines after it come whole.
TEST(LineReader, CutsLongLinesAndGoesOn) {
  const std::string x(30000, 'x');
  struct Case {
    const char* what;
    std::deque<std::string> chunks;
    bool fail;
    std::vector<std::string> lines;
    LineReader::Status end;
  } cases[] = {
      {"at the bound",
       {"abcdefgh\n", "abcdefgh\r\n"},
       false,
       {"abcdefgh", "abcdefgh"},
       LineReader::Status::kEnd},
      {"one byte over",
       {"abcdefghi\nnext\n"},
       false,
       {"abcdefgh\xE2\x80\xA6", "next"},
       LineReader::Status::kEnd},
      {"a line over many reads",
       {x.substr(0, 9000), x.substr(9000), "\nafter"},
       false,
       {"xxxxxxxx\xE2\x80\xA6", "after"},
       LineReader::Status::kEnd},
      {"a two-byte letter across the bound",
       {"abcdefg\xC3\xBCz\n"},
       false,
       {"abcdefg\xE2\x80\xA6"},
       LineReader::Status::kEnd},
      {"a four-byte character across the bound",
       {"abcdef\xF0\x9F\x98\x80\n", "abcd\xF0\x9F\x98\x80z\n"},
       false,
       {"abcdef\xE2\x80\xA6", "abcd\xF0\x9F\x98\x80\xE2\x80\xA6"},
       LineReader::Status::kEnd},
      {"a long last line without LF",
       {"abcdefghijk\r"},
       false,
       {"abcdefgh\xE2\x80\xA6"},
       LineReader::Status::kEnd},
      {"a read error in a long line",
       {"ok\n", "abcdefghijkl"},
       true,
       {"ok"},
       LineReader::Status::kError},
  };
  for (auto& c : cases) {
    ChunkPipe pipe(c.chunks, c.fail);
    LineReader reader(pipe, 8);
    LineReader::Status last;
    EXPECT_EQ(all_lines(reader, &last), c.lines) << c.what;
    EXPECT_EQ(last, c.end) << c.what;
  }
}

// What OutputTail keeps of `stream`, worked out from the whole text: the
// lines that begin within its last `max` bytes.
std::string tail_of(const std::string& stream, size_t max) {
  if (stream.size() <= max) return stream;
  size_t from = stream.size() - max;
  if (stream[from - 1] != '\n') {
    const size_t lf = stream.find('\n', from);
    from = lf == std::string::npos ? stream.size() : lf + 1;
  }
  return stream.substr(from);
}

TEST(OutputTail, KeepsTheLinesOfTheLastPart) {
  struct Case {
    std::string stream, kept;
    bool cut;
  } cases[] = {
      {"a\nb\n", "a\nb\n", false},
      {"0123\n5678\n", "0123\n5678\n", false},
      {"0123\n5678\nabcd\n", "5678\nabcd\n", true},
      {"012345\n78\nab\n", "78\nab\n", true},
      {"012345\n78\nabc", "78\nabc", true},
      {"x\n" + std::string(20, 'y'), "", true},
  };
  for (const Case& c : cases) {
    OutputTail tail(10);
    tail.append(c.stream);
    EXPECT_EQ(tail.text(), c.kept) << c.stream;
    EXPECT_EQ(tail.cut(), c.cut) << c.stream;
  }
}

// However the stream comes in pieces, and however much of it, what is kept
// is the same as if it had been cut once at the end.
TEST(OutputTail, PiecesAndLengthDontChangeWhatIsKept) {
  std::string stream;
  for (int i = 0; i < 3000; ++i)
    stream += std::string(i % 37, 'a' + i % 26) + (i % 5 ? "\n" : "");
  for (size_t max : {1u, 16u, 100u, 999u}) {
    for (size_t piece : {1u, 7u, 64u, 5000u}) {
      OutputTail tail(max);
      for (size_t at = 0; at < stream.size(); at += piece)
        tail.append(std::string_view(stream).substr(at, piece));
      EXPECT_EQ(tail.text(), tail_of(stream, max)) << max << " " << piece;
      EXPECT_TRUE(tail.cut());
    }
  }
}

TEST(RunInstallScript, StartsPowershellWithTheCommand) {
  // Apostrophes, typographic quotes, spaces and non-ASCII letters in the
  // payload path must reach PowerShell as one quoted literal.
  std::string folder = "it's K\xC3\xBCnstler \xE2\x80\x98pay\xE2\x80\x99load";
  Release release("echo ran from \"$(pwd -P)\" with \"$1\"\n", folder);
  testing::RecordingApp app;
  ASSERT_TRUE(release.run(app).has_value());
  fs::path payload = fs::canonical(release.payload);
  std::string quoted_script =
      release.dir.path().string() +
      "/it''s K\xC3\xBCnstler "
      "\xE2\x80\x98\xE2\x80\x98pay\xE2\x80\x99\xE2\x80\x99"
      "load/install.ps1";
  EXPECT_EQ(
      release.stand_ins.args("powershell.exe"),
      (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass",
                                "-Command", kHead + quoted_script + kTail}));
  EXPECT_EQ(release.stand_ins.cwd("powershell.exe"), payload.string());
  EXPECT_EQ(release.stand_ins.stdin_target("powershell.exe"), "/dev/null");
  EXPECT_EQ(app.payloads("install-log"),
            log_payloads({"ran from " + payload.string() + " with -NoPause"}));
}

TEST(RunInstallScript, OutputLinesAndOutcome) {
  struct Case {
    const char* what;
    std::string script;
    std::vector<std::string> lines;
    std::optional<std::string> error;
  } cases[] = {
      {"lines as printed",
       "printf 'one\\n\\n  spaced  \\r\\ncrlf\\r\\nq \"x\" b \\\\ \\n'\n"
       "printf 'tail\\r'",
       {"one", "", "  spaced  ", "crlf", "q \"x\" b \\ ", "tail\r"},
       std::nullopt},
      {"UTF-8 passes",
       "printf 'Gr\\303\\274\\303\\237e \\342\\234\\223\\n'",
       {"Gr\xC3\xBC\xC3\x9F"
        "e \xE2\x9C\x93"},
       std::nullopt},
      {"nothing printed", "exit 0", {}, std::nullopt},
      {"error lines trimmed, blank ones dropped, success kept",
       "echo out; printf '  e1  \\r\\n\\n   \\r\\n\\te2\\n\\342\\200\\203' >&2",
       {"out", "e1", "e2"},
       std::nullopt},
      {"error lines come after all output lines",
       "echo o1; echo e1 >&2; echo o2; echo e2 >&2; echo o3",
       {"o1", "o2", "o3", "e1", "e2"},
       std::nullopt},
      {"exit code 1", "echo working; exit 1", {"working"}, stopped(1)},
      // exit -1 in PowerShell: 0xFFFFFFFF on Windows, 255 here.
      {"exit code 255", "exit 255", {}, stopped(255)},
      {"killed by a signal",
       "echo before; kill -KILL $$",
       {"before"},
       stopped(128 + SIGKILL)},
      // A Latin-1 line (a program printing in the console's code page)
      // shows U+FFFD, and every later line still comes; the run ends with
      // the script's own exit code, not with a broken pipe.
      {"a line that is not UTF-8 and the lines after it",
       "printf 'good\\nCaf\\351 \\377 line\\nlater\\n'; echo err >&2",
       {"good", "Caf\xEF\xBF\xBD \xEF\xBF\xBD line", "later", "err"},
       std::nullopt},
      {"a line that is not UTF-8, then the script's exit code",
       "printf 'Gr\\374\\337e\\n'; echo after; exit 2",
       {"Gr\xEF\xBF\xBD\xEF\xBF\xBD"
        "e",
        "after"},
       stopped(2)},
      {"error output that is not UTF-8 keeps its other lines",
       "echo out; printf 'e1\\n\\377\\n  \\351t\\351 \\r\\ne2' >&2",
       {"out", "e1", "\xEF\xBF\xBD", "\xEF\xBF\xBDt\xEF\xBF\xBD", "e2"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    Release release(c.script);
    testing::RecordingApp app;
    Result<void> r = release.run(app);
    EXPECT_EQ(app.payloads("install-log"), log_payloads(c.lines)) << c.what;
    if (c.error) {
      EXPECT_EQ(r.has_value() ? "" : r.error(), *c.error) << c.what;
    } else {
      EXPECT_TRUE(r.has_value()) << c.what << ": " << r.error();
    }
  }
}

// The number of lines of `line_bytes` each (LF included), out of `lines`
// followed by `after` bytes, that begin within the last
// kMaxErrorOutputBytes of the error output.
size_t lines_kept(size_t lines, size_t line_bytes, size_t after) {
  const size_t from = lines * line_bytes + after - kMaxErrorOutputBytes;
  return lines - (from + line_bytes - 1) / line_bytes;
}

TEST(RunInstallScript, FloodOnBothStreams) {
  // The error output fills its pipe before any line is printed: unless it
  // is read at the same time, the script blocks and nothing ends. It is
  // more than is kept of it, and one output line is longer than a line
  // may be.
  Release release(
      "yes 'error line' | head -n 100000 >&2\n"
      "seq 1 50000\n"
      "head -c 3000000 /dev/zero | tr '\\0' x; echo\n");
  testing::RecordingApp app;
  ASSERT_TRUE(release.run(app).has_value());
  std::vector<std::string> expected;
  for (int i = 1; i <= 50000; ++i) expected.push_back(std::to_string(i));
  expected.push_back(std::string(kMaxLogLineBytes, 'x') + "\xE2\x80\xA6");
  expected.push_back("\xE2\x80\xA6");
  for (size_t i = 0; i < lines_kept(100000, 11, 0); ++i)
    expected.push_back("error line");
  EXPECT_TRUE(app.payloads("install-log") == log_payloads(expected));
}

// However much the script prints, on one line or as error output, the
// command runs within a fixed address space (in which either, held whole,
// can't fit): the long line is shown cut, the lines after it come, and the
// error output's last part is shown after a line "…", its last line
// included.
TEST(RunInstallScript, HugeOutputRunsInBoundedMemory) {
  constexpr uint64_t kMemoryLimit = uint64_t{512} << 20;
  constexpr size_t kErrorLines = 27000000;  // of 11 bytes: 297 MB
  Release release(
      "head -c 300000000 /dev/zero | tr '\\0' x; echo; echo after\n"
      "yes 'error line' | head -n " +
      std::to_string(kErrorLines) +
      " >&2\n"
      "echo '  the real reason  ' >&2\n"
      "exit 4\n");
  testing::LimitedRun run = testing::run_with_memory_limit(
      testing::limitable_invoke(),
      {"--payload", release.payload.string(), "install_product"}, kMemoryLimit,
      release.dir.path());
  ASSERT_EQ(run.signal, 0) << run.err;
  EXPECT_EQ(run.exit_code, 1) << run.err;
  std::vector<std::string> expected = {
      std::string(kMaxLogLineBytes, 'x') + "\xE2\x80\xA6", "after",
      "\xE2\x80\xA6"};
  for (size_t i = 0; i < lines_kept(kErrorLines, 11, 20); ++i)
    expected.push_back("error line");
  expected.push_back("the real reason");
  std::string want;
  for (const std::string& payload : log_payloads(expected))
    want += "event install-log " + payload + "\n";
  want += "reject \"" + stopped(4) + "\"\n";
  EXPECT_TRUE(run.out == want) << run.out.substr(0, 200);
}

// After a line that is not UTF-8 the script goes on printing far more
// than a pipe holds: every line reaches the page and the run succeeds
// (had the pipe been closed at that line, the script would have died of
// SIGPIPE with exit code 141).
TEST(RunInstallScript, OutputGoesOnAfterALineThatIsNotUtf8) {
  Release release("printf 'Caf\\351\\n'; seq 1 50000; echo done >&2");
  testing::RecordingApp app;
  Result<void> r = release.run(app);
  EXPECT_TRUE(r.has_value()) << r.error();
  std::vector<std::string> expected = {"Caf\xEF\xBF\xBD"};
  for (int i = 1; i <= 50000; ++i) expected.push_back(std::to_string(i));
  expected.push_back("done");
  EXPECT_TRUE(app.payloads("install-log") == log_payloads(expected));
}

TEST(RunInstallScript, ErrorStreamHeldOpenByABackgroundProcess) {
  testing::TempDir tmp;
  fs::path pid_file = tmp.path() / "pid";
  // The background sleep inherits the error stream and keeps it open long
  // after the script has ended.
  Release release("sleep 300 >/dev/null & echo $! > " +
                  testing::sh_quote(pid_file.string()) +
                  "\necho 'kept line' >&2\nprintf 'partial' >&2\necho out\n");
  testing::RecordingApp app;
  Result<void> r = release.run(app);
  std::string pid = testing::read_file(pid_file);
  if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
  EXPECT_TRUE(r.has_value());
  EXPECT_EQ(app.payloads("install-log"), log_payloads({"out", "kept line"}));
}

TEST(RunInstallScript, MissingReleaseStartsNothing) {
  for (bool as_folder : {false, true}) {
    testing::TempDir dir;
    testing::StandIns stand_ins;
    stand_ins.add_powershell();
    if (as_folder) fs::create_directories(dir.path() / "install.ps1");
    testing::RecordingApp app;
    Result<void> r = run_install_script(app, dir.path());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), kReleaseMissing);
    EXPECT_FALSE(stand_ins.started("powershell.exe"));
    EXPECT_TRUE(app.events().empty());
  }
}

TEST(RunInstallScript, PowershellThatCantStart) {
  testing::TempDir dir;
  dir.write("install.ps1", "echo hi");
  {
    testing::StandIns stand_ins(testing::StandIns::SystemPath::kDrop);
    testing::RecordingApp app;
    Result<void> r = run_install_script(app, dir.path());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Can't start PowerShell: program not found");
  }
  {
    testing::StandIns stand_ins;
    testing::write_executable(stand_ins.bin() / "powershell.exe",
                              "#!/nonexistent/sh\n");
    testing::RecordingApp app;
    Result<void> r = run_install_script(app, dir.path());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(),
              "Can't start PowerShell: No such file or directory (os error 2)");
    EXPECT_TRUE(app.events().empty());
  }
}

}  // namespace
}  // namespace kv
