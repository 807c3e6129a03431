// Child processes on POSIX systems, with posix_spawn.
#include "core/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/os_error.h"

extern char** environ;

namespace kv {
namespace {

class FdPipeReader final : public PipeReader {
 public:
  explicit FdPipeReader(int fd) : fd_(fd) {}
  ~FdPipeReader() override { ::close(fd_); }
  Result<size_t> read(std::span<char> buffer) override {
    for (;;) {
      ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return Fail(os_error_text(errno));
    }
  }

 private:
  int fd_;
};

class PosixChild final : public ChildProcess {
 public:
  PosixChild(pid_t pid, int out_fd, int err_fd)
      : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {}
  ~PosixChild() override {
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
    if (!waited_) {
      // Nobody waits for this child; reap it when it ends so it never
      // lingers as a zombie.
      pid_t pid = pid_;
      std::thread([pid] {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    }
  }
  std::unique_ptr<PipeReader> take_stdout() override { return take(out_fd_); }
  std::unique_ptr<PipeReader> take_stderr() override { return take(err_fd_); }
  Result<int> wait() override {
    int status = 0;
    for (;;) {
      pid_t r = ::waitpid(pid_, &status, 0);
      if (r == pid_) break;
      if (r < 0 && errno != EINTR) return Fail(os_error_text(errno));
    }
    waited_ = true;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return status;
  }

 private:
  static std::unique_ptr<PipeReader> take(int& fd) {
    if (fd < 0) return nullptr;
    auto reader = std::make_unique<FdPipeReader>(fd);
    fd = -1;
    return reader;
  }
  pid_t pid_;
  int out_fd_;
  int err_fd_;
  bool waited_ = false;
};

bool is_executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The program search of a shell: a name with a slash is taken as a path;
// else each folder of PATH in turn (an empty entry is the working folder).
std::optional<std::string> find_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos)
    return is_executable_file(name) ? std::optional(name) : std::nullopt;
  const char* env = ::getenv("PATH");
  std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t end = path.find(':', start);
    std::string dir = path.substr(start, end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (is_executable_file(candidate)) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

struct Fds {
  int fds[2] = {-1, -1};
  ~Fds() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> start_process(const ProcessSpec& spec) {
  std::optional<std::string> program = find_program(spec.program);
  if (!program) return Fail("program not found");

  Fds out_pipe, err_pipe;
  if (spec.out == Stdio::kPipe && ::pipe2(out_pipe.fds, O_CLOEXEC) != 0)
    return Fail(os_error_text(errno));
  if (spec.err == Stdio::kPipe && ::pipe2(err_pipe.fds, O_CLOEXEC) != 0)
    return Fail(os_error_text(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  auto connect = [&](Stdio how, int target, int pipe_write_end, int flags) {
    if (how == Stdio::kNull)
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", flags, 0);
    else if (how == Stdio::kPipe)
      posix_spawn_file_actions_adddup2(&actions, pipe_write_end, target);
  };
  // No writer side is offered for standard input, so a piped one reads
  // nothing, like the null device.
  if (spec.in != Stdio::kInherit)
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                     O_RDONLY, 0);
  connect(spec.out, STDOUT_FILENO, out_pipe.fds[1], O_WRONLY);
  connect(spec.err, STDERR_FILENO, err_pipe.fds[1], O_WRONLY);
  std::string cwd;
  if (spec.cwd) {
    cwd = spec.cwd->string();
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  }

  // The child starts with default signal handling and an empty mask, so a
  // handler or block of ours never leaks into it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_text;
  argv_text.push_back(spec.program);
  argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, argv.data(),
                         environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Fail(os_error_text(rc));

  int out_fd = out_pipe.fds[0], err_fd = err_pipe.fds[0];
  out_pipe.fds[0] = -1;
  err_pipe.fds[0] = -1;
  // The write ends close with the Fds holders, so EOF arrives when the
  // child (and only the child) closes them.
  return std::unique_ptr<ChildProcess>(
      std::make_unique<PosixChild>(pid, out_fd, err_fd));
}

uint64_t current_process_id() { return static_cast<uint64_t>(::getpid()); }

void start_detached(const ProcessSpec& spec) {
  ProcessSpec quiet = spec;
  quiet.in = quiet.out = quiet.err = Stdio::kNull;
  auto child = start_process(quiet);
  (void)child;  // dropping it reaps the child in the background
}

}  // namespace kv
