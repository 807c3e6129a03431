// Store downloads of one pack id in several processes at once: each waits
// for the other's job on the id, so neither's working file is touched by
// the other and both succeed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "store/store_download.h"
#include "store_fixtures.h"
#include "testing/recording_app.h"
#include "testing/temp_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

class DownloadLockTest : public ::testing::Test {
 protected:
  // A pack file `name` in the store whose pack.json gives `pack_id`, with
  // a preset that does not compress, so that a slowed body takes a while.
  CatalogDownload store_pack(const std::string& name,
                             const std::string& pack_id) {
    std::mt19937_64 gen(7);
    std::string preset(1 << 20, '\0');
    for (char& c : preset) c = static_cast<char>(gen());
    const fs::path path = root_ / name;
    testing::write_zip(path, {{"pack.json", R"({"id":")" + pack_id + "\"}"},
                              {"presets/a.json", preset}});
    return {server_.base() + "/slow/20/files/" + name,
            testing::sha256_file(path), fs::file_size(path)};
  }
  Result<InstallResult> install(const std::string& id,
                                const CatalogDownload& d) {
    HttpAgent agent = http_agent();
    agent.read_timeout = std::chrono::seconds(20);
    return install_store_pack(std::make_shared<testing::RecordingApp>(), id, d,
                              "store:" + id, agent);
  }

  testing::TempDir dir_;
  testing::ScopedEnv local_{"LOCALAPPDATA", (dir_.path() / "local").c_str()};
  fs::path kestrova_ = dir_.path() / "local" / "Kestrova";
  fs::path root_ = [this] {
    fs::create_directories(dir_.path() / "store");
    return dir_.path() / "store";
  }();
  testing::StoreServer server_{root_};
};

TEST_F(DownloadLockTest, TwoProcessesDownloadingOneId) {
  const CatalogDownload d = store_pack("fades.kvpack", "fades");
  std::vector<std::pair<pid_t, int>> children;
  for (int i = 0; i < 2; ++i) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      auto r = install("fades", d);
      const std::string text = r ? "installed" : r.error();
      (void)!write(fds[1], text.data(), text.size());
      _exit(0);
    }
    close(fds[1]);
    children.emplace_back(pid, fds[0]);
  }
  for (auto [pid, fd] : children) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
    close(fd);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(text, "installed");
  }
  EXPECT_TRUE(fs::is_regular_file(kestrova_ / "packs/fades/presets/a.json"));
  EXPECT_TRUE(fs::is_empty(kestrova_ / "downloads"));
  EXPECT_TRUE(fs::is_empty(kestrova_ / "packs/.staging"));
}

// A store pack whose file holds another pack is refused, naming both ids:
// the installed copy of that other pack stays as it was, and nothing of
// the download or of a lock is left behind.
TEST_F(DownloadLockTest, PackWithAnotherIdThanTheDownloadIsRefused) {
  ASSERT_TRUE(install("fades", store_pack("fades.kvpack", "fades")));
  const std::string installed =
      testing::sha256_file(kestrova_ / "packs/fades/pack.json");
  testing::write_zip(root_ / "other.kvpack",
                     {{"pack.json", R"({"id":"fades","version":"9"})"},
                      {"presets/b.json", "{}"}});
  const CatalogDownload d{server_.base() + "/files/other.kvpack",
                          testing::sha256_file(root_ / "other.kvpack"),
                          fs::file_size(root_ / "other.kvpack")};
  auto r = install("alias", d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "The downloaded file holds the pack \"fades\", not \"alias\": it "
            "was not installed.");
  EXPECT_EQ(testing::sha256_file(kestrova_ / "packs/fades/pack.json"),
            installed);
  EXPECT_TRUE(fs::is_regular_file(kestrova_ / "packs/fades/presets/a.json"));
  EXPECT_FALSE(fs::exists(kestrova_ / "packs/alias"));
  EXPECT_TRUE(fs::is_empty(kestrova_ / "downloads"));
  EXPECT_TRUE(fs::is_empty(kestrova_ / "packs/.staging"));
}

}  // namespace
}  // namespace kv
