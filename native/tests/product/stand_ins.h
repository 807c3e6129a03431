// Stand-ins for the Windows programs that the product installer starts
// (tasklist, powershell.exe), and a line-by-line view of kestrova-invoke.
#ifndef KESTROVA_TESTS_PRODUCT_STAND_INS_H_
#define KESTROVA_TESTS_PRODUCT_STAND_INS_H_

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/process.h"
#include "product/line_reader.h"
#include "testing/temp_dir.h"

namespace kv::testing {

// Writes `text` to `path` and makes it executable.
void write_executable(const std::filesystem::path& path,
                      const std::string& text);

// `text` in single quotes for sh.
std::string sh_quote(const std::string& text);

// A folder put first on PATH for the object's lifetime, holding shell
// scripts under the names of the programs to stand in for. Every stand-in
// records what it was started with into its own folder under record_dir():
// "argc", "arg1".."argN" (each byte for byte), "cwd" (physical) and
// "stdin" (what standard input is connected to).
class StandIns {
 public:
  // `keep_system_path`: whether the system's folders stay on PATH behind
  // the stand-ins (the scripts need sh, sed and friends; tests of a
  // missing program drop them).
  enum class SystemPath { kKeep, kDrop };
  explicit StandIns(SystemPath system = SystemPath::kKeep);

  // Writes program `name` that records its start, then runs `body` (sh).
  void add(const std::string& name, const std::string& body);

  // powershell.exe that records its start, checks the -Command text's
  // form, undoes PowerShell's quoting of the script path and runs that
  // file with sh, passing -NoPause, like PowerShell would run install.ps1.
  void add_powershell();

  std::filesystem::path record_dir(const std::string& name) const;
  bool started(const std::string& name) const;
  // The recorded arguments, working folder and standard input.
  std::vector<std::string> args(const std::string& name) const;
  std::string cwd(const std::string& name) const;
  std::string stdin_target(const std::string& name) const;

  const std::filesystem::path& bin() const { return bin_; }

 private:
  TempDir dir_;
  std::filesystem::path bin_;
  std::unique_ptr<ScopedEnv> path_;
};

// kestrova-invoke running as a child, read one output line at a time while
// it runs.
class LiveInvoke {
 public:
  LiveInvoke(const std::vector<std::string>& args,
             std::optional<std::filesystem::path> cwd = std::nullopt);
  ~LiveInvoke();

  // The next line of its standard output, nullopt at the end.
  std::optional<std::string> next_line();
  // Every remaining line, then waits for the exit code.
  std::vector<std::string> rest();
  int exit_code();
  const std::string& err();

 private:
  std::unique_ptr<ChildProcess> child_;
  std::unique_ptr<PipeReader> out_;
  std::unique_ptr<LineReader> lines_;
  std::thread err_thread_;
  std::string err_;
  std::optional<int> code_;
};

// `lines` as the JSON payloads of "install-log" events.
std::vector<std::string> log_payloads(const std::vector<std::string>& lines);

}  // namespace kv::testing

#endif  // KESTROVA_TESTS_PRODUCT_STAND_INS_H_
