#include "stand_ins.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>

#include "core/fault.h"
#include "core/json_writer.h"
#include "testing/run_program.h"

namespace kv::testing {
namespace {

// Drops just the one newline that pwd and readlink add to their records.
std::string strip_newline(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

void write_executable(const std::filesystem::path& path,
                      const std::string& text) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    KV_CHECK(out.good());
  }
  KV_CHECK(::chmod(path.c_str(), 0755) == 0);
}

// Each ' becomes '\'' (close, escaped quote, reopen), so it's gives 'it'\''s'.
std::string sh_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

StandIns::StandIns(SystemPath system) : bin_(dir_.path() / "bin") {
  std::filesystem::create_directories(bin_);
  std::string path = bin_.string();
  const char* old = ::getenv("PATH");
  if (system == SystemPath::kKeep)
    path += ":" + std::string(old ? old : "/usr/bin:/bin");
  path_ = std::make_unique<ScopedEnv>("PATH", path.c_str());
}

std::filesystem::path StandIns::record_dir(const std::string& name) const {
  return dir_.path() / "record" / name;
}

void StandIns::add(const std::string& name, const std::string& body) {
  std::filesystem::path rec = record_dir(name);
  std::filesystem::create_directories(rec);
  // The recording uses shell built-ins and readlink only, so that it
  // works before anything else is known about the environment.
  std::string script = "#!/bin/sh\nrec=" + sh_quote(rec.string()) +
                       "\n"
                       ": > \"$rec/started\"\n"
                       "printf '%s' \"$#\" > \"$rec/argc\"\n"
                       "i=0\n"
                       "for a in \"$@\"; do i=$((i+1)); printf '%s' \"$a\" > "
                       "\"$rec/arg$i\"; done\n"
                       "pwd -P > \"$rec/cwd\"\n"
                       "readlink /proc/self/fd/0 > \"$rec/stdin\"\n" +
                       body + "\n";
  write_executable(bin_ / name, script);
}

void StandIns::add_powershell() {
  // Accepts only a fifth argument wrapped in the expected command text, else exits 90; it strips
  // that text, undoes the doubling of each quote character and runs the script with sh.
  add("powershell.exe", R"SH(
head="[Console]::OutputEncoding = [Text.Encoding]::UTF8; & '"
tail="' -NoPause; exit \$LASTEXITCODE"
case $5 in
  "$head"*"$tail") ;;
  *) echo "stand-in: unexpected command text" >&2; exit 90 ;;
esac
script=${5#"$head"}
script=${script%"$tail"}
script=$(printf '%s' "$script" | sed -e "s/''/'/g" -e "s/‘‘/‘/g" \
  -e "s/’’/’/g" -e "s/‚‚/‚/g" -e "s/‛‛/‛/g")
exec sh "$script" -NoPause
)SH");
}

bool StandIns::started(const std::string& name) const {
  return std::filesystem::exists(record_dir(name) / "started");
}

std::vector<std::string> StandIns::args(const std::string& name) const {
  std::filesystem::path rec = record_dir(name);
  // The leading "0" makes an empty count read as 0; "3" becomes "03", which is 3.
  int argc = std::stoi("0" + read_file(rec / "argc"));
  std::vector<std::string> args;
  for (int i = 1; i <= argc; ++i)
    args.push_back(read_file(rec / ("arg" + std::to_string(i))));
  return args;
}

std::string StandIns::cwd(const std::string& name) const {
  return strip_newline(read_file(record_dir(name) / "cwd"));
}

std::string StandIns::stdin_target(const std::string& name) const {
  return strip_newline(read_file(record_dir(name) / "stdin"));
}

LiveInvoke::LiveInvoke(const std::vector<std::string>& args,
                       std::optional<std::filesystem::path> cwd) {
  ProcessSpec spec{.program = built_program("kestrova-invoke").string(),
                   .args = args,
                   .cwd = std::move(cwd),
                   .in = Stdio::kNull,
                   .out = Stdio::kPipe,
                   .err = Stdio::kPipe,
                   .console = ConsoleWindow::kHidden};
  auto child = start_process(spec);
  KV_CHECK(child.has_value());
  child_ = std::move(*child);
  out_ = child_->take_stdout();
  // The test wants every line whole, however long.
  lines_ = std::make_unique<LineReader>(*out_, SIZE_MAX);
  // stderr is drained on its own thread, so the child cannot stall on a full stderr pipe while the
  // test waits on stdout.
  err_thread_ = std::thread([this, pipe = child_->take_stderr()] {
    char buf[4096];
    for (;;) {
      auto n = pipe->read(buf);
      if (!n || *n == 0) return;
      err_.append(buf, *n);
    }
  });
}

// Waiting joins the stderr thread before it is destroyed; a joinable std::thread being destroyed
// would end the program.
LiveInvoke::~LiveInvoke() { exit_code(); }

std::optional<std::string> LiveInvoke::next_line() {
  std::string line;
  if (lines_->next(&line) != LineReader::Status::kLine) return std::nullopt;
  return line;
}

std::vector<std::string> LiveInvoke::rest() {
  std::vector<std::string> lines;
  while (std::optional<std::string> line = next_line())
    lines.push_back(std::move(*line));
  return lines;
}

int LiveInvoke::exit_code() {
  if (!code_) {
    // stdout is read to its end before waiting, so a child still writing cannot block on a full
    // pipe.
    rest();
    if (err_thread_.joinable()) err_thread_.join();
    code_ = child_->wait().value_or(-1);
  }
  return *code_;
}

const std::string& LiveInvoke::err() {
  // Waiting first means err_ is complete and no longer written by the thread.
  exit_code();
  return err_;
}

std::vector<std::string> log_payloads(const std::vector<std::string>& lines) {
  std::vector<std::string> payloads;
  // Each raw line becomes its JSON string form, as it follows "event install-log ".
  for (const std::string& line : lines) payloads.push_back(json_quote(line));
  return payloads;
}

}  // namespace kv::testing
