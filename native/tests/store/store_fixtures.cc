/*
 * Starts the Python test store server as a child process, reads the address it prints on its first
 * output line, and later reads back the request log it writes. It also gives a loopback port that
 * refuses connections, ZIP and pack file writers, and a hex SHA-256 of a file. The parent keeps
 * the write end of the server's standard input and closes it in the destructor, then sends SIGTERM
 * and waits. Each server gets its own log file, named by process id and a counter and placed
 * beside the served root, which the destructor removes.
 */
#include "store_fixtures.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <sstream>

#include "core/fault.h"
#include "core/json_reader.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace kv::testing {
namespace {

std::string python() {
  // Debian's own interpreter starts fast; a wrapper on PATH may not.
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3"
                                                     : "python3";
}

// Counts from 1 upward within the process, so the second server started in one run logs to a name
// ending in "-2.jsonl".
int next_log_number() {
  static int n = 0;
  return ++n;
}

}  // namespace

StoreServer::StoreServer(const std::filesystem::path& root,
                         std::vector<std::string> switches) {
  // The log sits in root's parent folder: root /tmp/kvtest-ab12/store in process 4100 gives
  // /tmp/kvtest-ab12/store-log-4100-1.jsonl for the first server.
  log_ = root.parent_path() / ("store-log-" + std::to_string(getpid()) + "-" +
                               std::to_string(next_log_number()) + ".jsonl");
  std::string script =
      std::string(KV_SOURCE_DIR) + "/tools/store-server/store_server.py";
  std::vector<std::string> args = {python(),           script,  "--root",
                                   root.string(),      "--log", log_.string(),
                                   "--exit-with-stdin"};
  args.insert(args.end(), switches.begin(), switches.end());
  std::vector<char*> argv;
  // argv points into the strings held by args, so args must stay alive and unchanged until
  // posix_spawnp returns.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in_pipe[2], out_pipe[2];
  // O_CLOEXEC keeps the pipe ends out of the child except the two that the file actions dup2 onto
  // 0 and 1, since the duplicated descriptors lose the flag.
  KV_CHECK(pipe2(in_pipe, O_CLOEXEC) == 0 && pipe2(out_pipe, O_CLOEXEC) == 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  // The server's standard error goes to /dev/null.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // posix_spawnp searches PATH, which matters when python() returned the bare "python3".
  int rc =
      posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  KV_CHECK(rc == 0);
  // The parent must close its copy of out_pipe[1]. While it stays open, the read loop below never
  // sees end of file when the child dies before printing.
  close(in_pipe[0]);
  close(out_pipe[1]);
  stdin_fd_ = in_pipe[1];

  std::string line;
  char c;
  while (read(out_pipe[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(out_pipe[0]);
  if (!line.starts_with("http")) fatal("the test store server did not start");
  base_ = line;
}

StoreServer::~StoreServer() {
  // The child is reaped with waitpid after SIGTERM, so the destructor blocks until the server has
  // exited.
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  std::error_code ignored;
  // The error_code overload keeps a missing log from throwing inside a destructor.
  std::filesystem::remove(log_, ignored);
}

std::vector<JsonValue> StoreServer::requests() const {
  std::vector<JsonValue> out;
  // The whole log is read at call time. A log that can't be read gives "" and so no requests.
  std::istringstream lines(read_file(log_));
  for (std::string line; std::getline(lines, line);) {
    auto v = parse_json(line);
    // Every line must be complete JSON, so a half-written line fails the check.
    KV_CHECK(v.has_value());
    out.push_back(std::move(*v));
  }
  return out;
}

// Binding to port 0 lets the kernel pick a free loopback port. The socket is closed without ever
// listening, so connecting to that port is refused until something else binds it.
int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  KV_CHECK(fd >= 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  KV_CHECK(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
  socklen_t len = sizeof addr;
  KV_CHECK(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0);
  close(fd);  // bound but never listening: nothing accepts on it now
  return ntohs(addr.sin_port);
}

void write_zip(
    const std::filesystem::path& path,
    const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  // ZIP_TRUNCATE replaces any archive already at path.
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  KV_CHECK(z != nullptr);
  for (const auto& [name, data] : entries) {
    if (name.ends_with('/')) {
      KV_CHECK(zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8) >= 0);
      continue;
    }
    // The final 0 tells libzip not to free the buffer. libzip reads it at zip_close, so data must
    // stay valid until then, which holds because entries is borrowed for the whole call.
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    KV_CHECK(src != nullptr);
    KV_CHECK(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) >= 0);
  }
  // zip_close is where the archive is actually written, so write failures surface only here.
  KV_CHECK(zip_close(z) == 0);
}

void write_pack(const std::filesystem::path& path, const std::string& id,
                const std::string& version, size_t preset_bytes) {
  // With the default preset_bytes of 100, the preset entry is 100 'p' bytes.
  std::string preset(preset_bytes, 'p');
  // For id "a" and version "1.0", pack.json becomes {"id":"a","name":"Pack a","version":"1.0"}.
  // Both are pasted in without escaping, so they must contain no quotes or backslashes.
  write_zip(path,
            {{"pack.json", "{\"id\":\"" + id + "\",\"name\":\"Pack " + id +
                               "\",\"version\":\"" + version + "\"}"},
             {"presets/", ""},
             {"presets/Looks/" + id + ".json", preset}});
}

std::string sha256_file(const std::filesystem::path& path) {
  std::string bytes = read_file(path);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  KV_CHECK(EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(),
                      nullptr) == 1);
  // Each digest byte becomes two lower-case digits, high nibble first: 0xA3 gives "a3". SHA-256
  // yields 32 bytes, so the result has 64 characters.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

}  // namespace kv::testing
