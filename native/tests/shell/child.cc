/*
 * Starts a test's child process with posix_spawn, giving it this process's environment with the
 * spec's entries laid over it, and wires its standard output, and optionally its input, to pipes.
 * read_line keeps unread bytes in buffer_, and scanned_ marks how far they hold no line break.
 * wait polls waitpid without blocking and caches the status in status_, which the destructor and
 * terminate check so that a reaped child gets no signal.
 */
#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/fault.h"

// Read by the constructor to copy this process's environment.
extern char** environ;

namespace kv::testing {

using Clock = std::chrono::steady_clock;

Child::Child(const ChildSpec& spec) {
  // Both pipes are close-on-exec. The dup2 actions give the child descriptors 0 and 1 without that
  // flag, so only those copies reach the program.
  int out[2], in[2] = {-1, -1};
  KV_CHECK(pipe2(out, O_CLOEXEC) == 0);
  if (spec.keep_stdin) KV_CHECK(pipe2(in, O_CLOEXEC) == 0);

  // A map lets a spec entry replace an inherited one of the same name instead of adding a second
  // one. Entries without '=' are dropped.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    size_t eq = s.find('=');
    if (eq != std::string::npos) env[s.substr(0, eq)] = s.substr(eq + 1);
  }
  for (const auto& [k, v] : spec.env) env[k] = v;
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  // These pointers point into env_text and args, so both must outlive posix_spawn. args is a copy
  // because the pointers need non-const data.
  std::vector<char*> envp, argv;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = spec.argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  if (spec.keep_stdin)
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  else
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (spec.quiet)
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&fa, spec.cwd->c_str());
  // argv[0] is taken as a path and not searched on PATH.
  int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  KV_CHECK(rc == 0);
  // Without this close, read() would never see end of file once the child exits, and read_line
  // would wait out every timeout.
  close(out[1]);
  out_ = out[0];
  if (spec.keep_stdin) {
    close(in[0]);
    in_ = in[1];
  }
}

Child::~Child() {
  // Unreaped means still running or not yet waited for. It is killed and reaped here.
  if (!status_) {
    kill(pid_, SIGKILL);
    wait(std::chrono::seconds(10));
  }
  close_stdin();
  if (out_ >= 0) close(out_);
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // Only what came since the last look: lines may be megabytes long.
    size_t nl = buffer_.find('\n', scanned_);
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      scanned_ = 0;
      return line;
    }
    // The next search starts after the bytes checked now. With 64 KiB of bytes and no line break,
    // the next read's search covers only the new bytes.
    scanned_ = buffer_.size();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    // A poll timeout or error loops back, and the deadline check above then ends the call.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[64 * 1024];
    ssize_t n = read(out_, buf, sizeof buf);
    // End of output. A last line without a line break stays in buffer_ and is not returned.
    if (n <= 0) return std::nullopt;
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

void Child::close_stdin() {
  // Setting in_ to -1 makes repeat calls, and the destructor's call, do nothing.
  if (in_ >= 0) close(in_);
  in_ = -1;
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = Clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // A child killed by SIGKILL (9) reports 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Child::terminate() {
  // Only sends the signal. wait still has to reap the child.
  if (!status_) kill(pid_, SIGTERM);
}

}  // namespace kv::testing
