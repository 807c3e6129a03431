#include "product/install_script.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "bridge/events.h"
#include "core/text.h"
#include "product/line_reader.h"
#include "product/output_tail.h"
#include "product/payload_paths.h"
#include "product/plain_thread.h"
#include "product/product_commands.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCommandHead =
    "[Console]::OutputEncoding = [Text.Encoding]::UTF8; & '";
constexpr std::string_view kCommandTail = "' -NoPause; exit $LASTEXITCODE";

// The script's error output, collected on a plain thread of its own while
// the command's thread streams standard output. The thread is started
// before PowerShell, so a refused thread never leaves a script running
// unread; the pipe is handed over once PowerShell runs (or nothing, when
// it could not be started).
class ErrorOutput {
 public:
  void hand_over(std::unique_ptr<PipeReader> pipe) {
    std::lock_guard lock(mu_);
    pipe_ = std::move(pipe);
    handed_ = true;
    cv_.notify_all();
  }

  // The thread's body: reads the pipe until its end or the first read
  // error (interrupted reads are retried by the pipe), then closes it.
  void read_pipe_to_string() {
    std::unique_ptr<PipeReader> pipe;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return handed_; });
      pipe = std::move(pipe_);
    }
    if (pipe) {
      char buf[16 * 1024];
      for (;;) {
        Result<size_t> n = pipe->read(buf);
        if (!n || *n == 0) break;
        std::lock_guard lock(mu_);
        tail_.append(std::string_view(buf, *n));
      }
      pipe.reset();
    }
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }

  // The error text once the stream has ended, with U+FFFD for whatever is
  // not UTF-8: console programs that the script runs print in the
  // console's code page, and one such byte must not cost the other lines.
  // Should the stream still be open after `grace` (a process the script
  // left behind holds it), the complete lines read so far are taken
  // instead and *ended is false. Of more than kMaxErrorOutputBytes, the
  // lines of the last part come after a line kCutMark.
  std::string text_within(std::chrono::milliseconds grace, bool* ended) {
    std::unique_lock lock(mu_);
    *ended = cv_.wait_for(lock, grace, [&] { return ended_; });
    std::string_view bytes = tail_.text();
    if (!*ended) bytes = bytes.substr(0, bytes.rfind('\n') + 1);
    std::string text = utf8_lossy(bytes);
    if (tail_.cut()) text.insert(0, std::string(kCutMark) + "\n");
    return text;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool handed_ = false;
  std::unique_ptr<PipeReader> pipe_;
  OutputTail tail_{kMaxErrorOutputBytes};
  bool ended_ = false;
};

// Emits each standard-output line as soon as it is read, until the end of
// the stream or a read error; then closes the pipe, whatever the script
// still writes. A line that is not UTF-8 (a program printing in the
// console's code page) is shown with U+FFFD and the reading goes on: were
// the pipe closed there, the script would die writing its next line.
void stream_output_lines(AppHandle& app, std::unique_ptr<PipeReader> pipe) {
  if (!pipe) return;
  LineReader reader(*pipe, kMaxLogLineBytes);
  std::string line;
  while (reader.next(&line) == LineReader::Status::kLine) {
    make_valid_utf8(line);
    emit_install_log(app, std::move(line));
  }
}

void emit_error_lines(AppHandle& app, std::string_view text) {
  while (!text.empty()) {
    size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text =
        lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    // A CR before the LF goes with the trimming: it is White_Space.
    line = trim_white_space(line);
    if (line.empty()) continue;
    std::string shown(line.substr(0, kMaxLogLineBytes + 1));
    cut_long_line(shown, kMaxLogLineBytes);
    emit_install_log(app, std::move(shown));
  }
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

std::string quote_powershell_single(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\'') {
      out.append("''");
      continue;
    }
    // U+2018..U+201B, which PowerShell also ends a single-quoted string
    // at, are E2 80 98..9B in UTF-8.
    if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
        static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
        static_cast<unsigned char>(text[i + 2]) <= 0x9B) {
      std::string_view quote = text.substr(i, 3);
      out.append(quote).append(quote);
      i += 2;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

std::string powershell_command(std::string_view script_text) {
  std::string command(kCommandHead);
  command.append(quote_powershell_single(script_text));
  command.append(kCommandTail);
  return command;
}

ProcessSpec powershell_spec(const fs::path& script,
                            const fs::path& working_dir) {
  // PowerShell resolves a relative script path against its own location
  // (the working folder below) and looks a bare name up on PATH; the
  // script meant is the one found from ours.
  fs::path target = script;
  if (target.is_relative()) {
    std::error_code ec;
    fs::path absolute = fs::absolute(script, ec);
    if (!ec) target = std::move(absolute);
  }
  std::optional<fs::path> cwd;
  if (!working_dir.empty()) cwd = working_dir;
  return ProcessSpec{
      .program = "powershell.exe",
      .args = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
               powershell_command(path_text(target))},
      .cwd = std::move(cwd),
      .in = Stdio::kNull,
      .out = Stdio::kPipe,
      .err = Stdio::kPipe,
      .console = ConsoleWindow::kHidden};
}

Result<void> judge_exit_code(int code) {
  if (code == 0) return {};
  return Fail("The installation stopped (exit code " + std::to_string(code) +
              "). See the messages above.");
}

Result<void> run_install_script(AppHandle& app, const fs::path& payload) {
  fs::path script = payload / "install.ps1";
  if (!is_file(script)) return Fail(std::string(kReleaseMissing));

  auto errors = std::make_shared<ErrorOutput>();
  Result<std::thread> reader =
      start_plain_thread([errors] { errors->read_pipe_to_string(); });
  if (!reader) return Fail("Can't start PowerShell: " + reader.error());

  Result<std::unique_ptr<ChildProcess>> child =
      start_process(powershell_spec(script, payload));
  if (!child) {
    errors->hand_over(nullptr);
    reader->join();
    return Fail("Can't start PowerShell: " + child.error());
  }
  errors->hand_over((*child)->take_stderr());
  stream_output_lines(app, (*child)->take_stdout());

  Result<int> code = (*child)->wait();
  if (!code) {
    // The error thread ends on its own when the stream closes.
    reader->detach();
    return Fail("PowerShell failed: " + code.error());
  }
  bool ended = false;
  std::string error_text = errors->text_within(kErrorOutputGrace, &ended);
  if (ended)
    reader->join();
  else
    reader->detach();
  emit_error_lines(app, error_text);
  return judge_exit_code(*code);
}

Result<void> install_product(const AppPtr& app) {
  return run_install_script(*app, payload_dir());
}

}  // namespace kv
