// A child process for the shell's tests: its own environment additions and
// working folder, standard input and output on pipes, and waits with
// deadlines instead of sleeps.
#ifndef KESTROVA_TESTS_SHELL_CHILD_H_
#define KESTROVA_TESTS_SHELL_CHILD_H_

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv::testing {

struct ChildSpec {
  std::vector<std::string> argv;             // argv[0] is the program's path
  std::map<std::string, std::string> env;    // added to this process's
  std::optional<std::filesystem::path> cwd;  // default: this process's
  bool keep_stdin = false;  // a pipe the child reads until close_stdin()
  bool quiet = false;       // standard error to /dev/null
};

class Child {
 public:
  explicit Child(const ChildSpec& spec);
  ~Child();  // ends the child (SIGKILL) if it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The next line of standard output (without its line break), or nullopt
  // when the output ends or `timeout` passes first.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  void close_stdin();
  // The exit code (128 + signal for a signal), or nullopt on time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void terminate();  // SIGTERM

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  std::string buffer_;
  size_t scanned_ = 0;  // of buffer_, holding no line break
  std::optional<int> status_;
};

}  // namespace kv::testing

#endif  // KESTROVA_TESTS_SHELL_CHILD_H_
