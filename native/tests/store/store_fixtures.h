// Fixtures of the store tests: the test store server on 127.0.0.1 and real
// pack files.
#ifndef KESTROVA_TESTS_STORE_STORE_FIXTURES_H_
#define KESTROVA_TESTS_STORE_STORE_FIXTURES_H_

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/json_value.h"

namespace kv::testing {

// tools/store-server/store_server.py serving `root` on a free port of
// 127.0.0.1, with its fault switches. Stopped when dropped.
class StoreServer {
 public:
  explicit StoreServer(const std::filesystem::path& root,
                       std::vector<std::string> switches = {});
  ~StoreServer();
  StoreServer(const StoreServer&) = delete;
  StoreServer& operator=(const StoreServer&) = delete;

  // "http://127.0.0.1:PORT" (https with --tls-cert).
  const std::string& base() const { return base_; }
  // Every request so far, as the server logged it: {method, target,
  // headers: [[name, value]...]}.
  std::vector<JsonValue> requests() const;

 private:
  std::filesystem::path log_;
  std::string base_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
};

// A port on 127.0.0.1 on which nothing listens (connections are refused).
int closed_port();

// Writes a ZIP archive; names ending in "/" are folder entries.
void write_zip(const std::filesystem::path& path,
               const std::vector<std::pair<std::string, std::string>>& entries);

// Writes a real pack file with pack.json {"id","name","version"} and one
// preset, presets/Looks/<id>.json, of `preset_bytes` bytes.
void write_pack(const std::filesystem::path& path, const std::string& id,
                const std::string& version, size_t preset_bytes = 100);

// The lower-case hex SHA-256 of a file's bytes.
std::string sha256_file(const std::filesystem::path& path);

}  // namespace kv::testing

#endif  // KESTROVA_TESTS_STORE_STORE_FIXTURES_H_
