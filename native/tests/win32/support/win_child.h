// A child process for the Windows tests: started with a command line of
// arguments, its standard streams piped, read line by line with a bound.
#ifndef KESTROVA_TESTS_WIN32_SUPPORT_WIN_CHILD_H_
#define KESTROVA_TESTS_WIN32_SUPPORT_WIN_CHILD_H_

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kv::testing {

// A command line that CommandLineToArgvW splits back into `args`.
std::wstring quote_command_line(const std::vector<std::wstring>& args);

struct WinChildSpec {
  std::vector<std::wstring> argv;  // argv[0] is the program's path
  std::optional<std::filesystem::path> cwd;
  std::map<std::wstring, std::wstring> env;  // added to this process's
};

class WinChild {
 public:
  explicit WinChild(const WinChildSpec& spec);
  ~WinChild();  // ends the child if it still runs

  bool started() const { return process_ != nullptr; }
  DWORD pid() const { return pid_; }

  // The next line of standard output (without its line break), or nullopt
  // when none comes within `bound` or the stream ended.
  std::optional<std::string> read_line(std::chrono::milliseconds bound);
  // Everything written to standard error so far.
  std::string error_output();
  void close_stdin();
  // The exit code, or nullopt when the child still runs after `bound`.
  std::optional<DWORD> wait(std::chrono::milliseconds bound);

 private:
  // What the readers fill. They are left to run on their own: another
  // process (Wine's desktop, started by the child) may inherit the pipes
  // and keep them open after the child has ended.
  struct Streams {
    std::mutex mu;
    std::string out, err;
    bool out_ended = false;
  };
  static void pump(std::shared_ptr<Streams> streams, HANDLE pipe, bool is_out);

  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  HANDLE stdin_write_ = nullptr;
  std::shared_ptr<Streams> streams_ = std::make_shared<Streams>();
};

}  // namespace kv::testing

#endif  // KESTROVA_TESTS_WIN32_SUPPORT_WIN_CHILD_H_
