#include "packs/pack_test_support.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace kv::testing {

std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "<dir>";
    } else {
      out[rel] = read_file(it->path());
    }
  }
  return out;
}

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string run_in_child(const std::function<void()>& prepare,
                         const std::function<std::string()>& fn) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    prepare();
    const std::string text = fn();
    (void)!write(fds[1], text.data(), text.size());
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status))
    return "child ended by signal " + std::to_string(WTERMSIG(status));
  return text;
}

std::string run_with_memory_cap(uint64_t extra_bytes,
                                const std::function<std::string()>& fn) {
  return run_in_child(
      [extra_bytes] {
        alarm(60);
        std::ifstream status("/proc/self/status");
        std::string line;
        uint64_t mapped_kib = 0;
        while (std::getline(status, line)) {
          if (line.starts_with("VmSize:")) {
            std::istringstream(line.substr(7)) >> mapped_kib;
          }
        }
        if (mapped_kib == 0) _exit(3);
        const rlim_t limit = mapped_kib * 1024 + extra_bytes;
        rlimit rl{limit, limit};
        if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(4);
      },
      fn);
}

}  // namespace kv::testing
