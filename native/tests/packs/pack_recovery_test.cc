// Jobs on packs whose process ends midway, and jobs of several processes
// on one pack id: nothing is lost, nothing is left behind, and no job fails
// because of another.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "bridge/pack_progress.h"
#include "packs/pack_commands.h"
#include "packs/pack_install.h"
#include "packs/pack_library.h"
#include "packs/pack_lock.h"
#include "packs/pack_test_support.h"
#include "packs/staging_recovery.h"
#include "packs/zip_fixtures.h"
#include "testing/recording_app.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

using testing::ZipItem;
using Snapshot = std::map<std::string, std::string>;

class PackRecoveryTest : public ::testing::Test {
 protected:
  PackRecoveryTest()
      : env_("LOCALAPPDATA", (tmp_.path() / "local").c_str()),
        data_(tmp_.path() / "local/Kestrova"),
        packs_(data_ / "packs"),
        staging_(data_ / "packs-staging") {}

  // A pack "demo" of `version` with a few files, so that an installation
  // has several steps of unpacking.
  std::string pack_file(const std::string& version) {
    const std::string path =
        (tmp_.path() / ("demo-" + version + ".kvpack")).string();
    testing::write_zip(
        path, {{"pack.json", R"({"id":"demo","version":")" + version + "\"}"},
               {"presets/a.json", "a" + version},
               {"presets/Looks/b.json", "b" + version},
               {"notes.txt", std::string(300 * 1024, 'n'), true}});
    return path;
  }
  Result<InstallResult> install(const std::string& path,
                                const InstallHooks& hooks = {}) {
    PackProgress progress(std::make_shared<testing::RecordingApp>(), "k1",
                          ProgressPhase::kInstall);
    return install_pack_file(path, progress, hooks);
  }
  Snapshot demo() { return testing::snapshot(packs_ / "demo"); }
  std::vector<std::string> staging_names() {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(staging_, ec)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  testing::TempDir tmp_;
  testing::ScopedEnv env_;
  fs::path data_, packs_, staging_;
};

// Runs `fn` in a child that ends with SIGKILL the moment it reaches the
// `nth` (from 1) time `target` comes; answers how the child ended.
std::string killed_at(InstallStep target, int nth,
                      const std::function<std::string(InstallHooks)>& fn,
                      SwapMethod swap) {
  return testing::run_in_child([] {},
                               [&] {
                                 int seen = 0;
                                 InstallHooks hooks;
                                 hooks.swap = swap;
                                 hooks.at_step = [&](InstallStep step,
                                                     const fs::path&,
                                                     const fs::path&) {
                                   if (step == target && ++seen == nth)
                                     raise(SIGKILL);
                                 };
                                 return fn(hooks);
                               });
}

TEST_F(PackRecoveryTest, InstallKilledAtEveryStep) {
  const std::string v1 = pack_file("1.0"), v2 = pack_file("2.0");
  ASSERT_TRUE(install(v2));
  const Snapshot new_copy = demo();
  ASSERT_TRUE(install(v1));
  const Snapshot old_copy = demo();
  ASSERT_NE(old_copy, new_copy);

  struct Case {
    InstallStep step;
    int nth;
    bool swapped;  // the new copy is in when the process ends
  };
  const Case cases[] = {
      {InstallStep::kLocked, 1, false},
      {InstallStep::kWorkFolderMade, 1, false},
      {InstallStep::kFileWritten, 2, false},
      {InstallStep::kUnpacked, 1, false},
      {InstallStep::kMovedAside, 1, false},
      {InstallStep::kSwapped, 1, true},
      {InstallStep::kOldRemoved, 1, true},
  };
  for (SwapMethod swap : {SwapMethod::kExchange, SwapMethod::kTwoRenames}) {
    for (const Case& c : cases) {
      const bool exchange = swap == SwapMethod::kExchange;
      if (exchange && c.step == InstallStep::kMovedAside) continue;
      const std::string what = std::string(exchange ? "exchange" : "renames") +
                               ", step " +
                               std::to_string(static_cast<int>(c.step));
      ASSERT_TRUE(install(v1)) << what;
      const std::string ended = killed_at(
          c.step, c.nth,
          [&](InstallHooks hooks) {
            auto r = install(v2, hooks);
            return r ? std::string("installed") : r.error();
          },
          swap);
      ASSERT_EQ(ended, "child ended by signal 9") << what;
      // With an exchange, packs/demo is whole at every moment.
      if (exchange) {
        EXPECT_EQ(demo(), c.swapped ? new_copy : old_copy) << what;
      }
      EXPECT_FALSE(staging_names().empty()) << what;

      recover_staging();
      EXPECT_EQ(demo(), c.swapped ? new_copy : old_copy) << what;
      EXPECT_TRUE(staging_names().empty()) << what;
    }
  }
}

// The first installation of an id, killed: afterwards either nothing or
// the whole pack is installed, and the work folder goes.
TEST_F(PackRecoveryTest, FirstInstallKilled) {
  const std::string v1 = pack_file("1.0");
  ASSERT_TRUE(install(v1));
  const Snapshot whole = demo();
  for (InstallStep step : {InstallStep::kFileWritten, InstallStep::kUnpacked,
                           InstallStep::kSwapped}) {
    fs::remove_all(packs_);
    const std::string ended = killed_at(
        step, 1,
        [&](InstallHooks hooks) {
          auto r = install(v1, hooks);
          return r ? std::string("installed") : r.error();
        },
        SwapMethod::kExchange);
    ASSERT_EQ(ended, "child ended by signal 9");
    recover_staging();
    EXPECT_EQ(demo(), step == InstallStep::kSwapped ? whole : Snapshot());
    EXPECT_TRUE(staging_names().empty());
  }
}

// The next job on the id mends what a killed one left, before it starts.
TEST_F(PackRecoveryTest, NextJobRecoversFirst) {
  const std::string v1 = pack_file("1.0"), v2 = pack_file("2.0");
  ASSERT_TRUE(install(v1));
  const std::string ended = killed_at(
      InstallStep::kMovedAside, 1,
      [&](InstallHooks hooks) {
        auto r = install(v2, hooks);
        return r ? std::string("installed") : r.error();
      },
      SwapMethod::kTwoRenames);
  ASSERT_EQ(ended, "child ended by signal 9");
  EXPECT_FALSE(fs::exists(packs_ / "demo"));
  EXPECT_TRUE(list_packs().empty());

  // The moved-aside copy is back before the new one replaces it.
  auto again = install(v2);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->replaced, "1.0");
  EXPECT_TRUE(staging_names().empty());
}

// Leftovers by kind: what the program of an earlier version left (no lock
// files), lock files alone, and the items of a job that still runs in
// another process, which stay untouched.
TEST_F(PackRecoveryTest, RecoveryByKind) {
  const auto pack = [](const fs::path& dir, const std::string& version) {
    testing::write_file(dir / "pack.json", R"({"version":")" + version + "\"}");
    testing::write_file(dir / "presets/a.json", "{}");
  };
  pack(staging_ / "gone-old-7-100", "1");    // packs/gone is missing
  pack(staging_ / "kept-old-7-200", "old");  // packs/kept is there
  pack(packs_ / "kept", "current");
  pack(staging_ / "demo-7-300", "partial");   // a work folder
  pack(staging_ / "demo-delete-7-400", "x");  // a folder being deleted
  testing::write_file(staging_ / "lonely-7-500.lock", "");
  testing::write_file(staging_ / "other.idlock", "");

  // A job of another process, between its two renames: its copy aside and
  // its lock held, the id's lock too.
  pack(staging_ / "busy-old-8-100", "2");
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    auto id_lock = lock_pack_id("busy");
    auto item = lock_work_item(staging_ / "busy-old-8-100", "busy");
    char c = (id_lock && item) ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');

  recover_staging();
  EXPECT_EQ(testing::read_file(packs_ / "gone/pack.json"),
            R"({"version":"1"})");
  EXPECT_EQ(testing::read_file(packs_ / "kept/pack.json"),
            R"({"version":"current"})");
  std::vector<std::string> left = staging_names();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            std::vector<std::string>(
                {"busy-old-8-100", "busy-old-8-100.lock", "busy.idlock"}));
  EXPECT_FALSE(fs::exists(packs_ / "busy"));

  // Once that process has ended without finishing, its copy goes back.
  (void)!write(release[1], "x", 1);
  int status = 0;
  waitpid(holder, &status, 0);
  recover_staging();
  EXPECT_EQ(testing::read_file(packs_ / "busy/pack.json"),
            R"({"version":"2"})");
  EXPECT_TRUE(staging_names().empty());
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

TEST_F(PackRecoveryTest, OneLockPerIdAcrossThreads) {
  auto first = lock_pack_id("demo");
  ASSERT_TRUE(first) << first.error();
  auto busy = take_lock_file(pack_id_lock_path("demo"), LockWait::kDontWait);
  ASSERT_TRUE(busy) << busy.error();
  EXPECT_FALSE(busy->has_value());
  auto other = take_lock_file(pack_id_lock_path("other"), LockWait::kDontWait);
  ASSERT_TRUE(other && other->has_value());
  other->reset();

  std::atomic<bool> taken{false};
  std::thread waiter([&] {
    auto second = lock_pack_id("demo");
    taken = second.has_value();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(taken);
  first = Fail("released");
  waiter.join();
  EXPECT_TRUE(taken);
  // Released locks leave no files behind.
  EXPECT_TRUE(staging_names().empty());
}

// Runs `jobs` in child processes at once; answers each child's text.
std::vector<std::string> run_at_once(
    const std::vector<std::function<std::string()>>& jobs) {
  std::vector<std::pair<pid_t, int>> children;
  for (const auto& job : jobs) {
    int fds[2];
    if (pipe(fds) != 0) return {"pipe failed"};
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const std::string text = job();
      (void)!write(fds[1], text.data(), text.size());
      _exit(0);
    }
    close(fds[1]);
    children.emplace_back(pid, fds[0]);
  }
  std::vector<std::string> out;
  for (auto [pid, fd] : children) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    out.push_back(WIFEXITED(status) ? text : "killed");
  }
  return out;
}

// Two processes installing one id, and one deleting it, over and over: no
// installation fails because of the others, and the pack is whole after.
TEST_F(PackRecoveryTest, JobsOnOneIdWaitForEachOther) {
  const std::string v1 = pack_file("1.0"), v2 = pack_file("2.0");
  constexpr int kRounds = 25;
  auto installs = [&](const std::string& path) {
    return [&, path] {
      std::string failures;
      for (int i = 0; i < kRounds; ++i) {
        auto r = install(path);
        if (!r) failures += r.error() + "\n";
      }
      return failures;
    };
  };
  auto deletes = [&] {
    std::string failures;
    for (int i = 0; i < kRounds; ++i) {
      auto r = delete_pack("demo");
      if (!r && r.error() != "Pack \"demo\" is not installed") {
        failures += r.error() + "\n";
      }
    }
    return failures;
  };
  EXPECT_EQ(run_at_once({installs(v1), installs(v2), deletes}),
            std::vector<std::string>({"", "", ""}));
  EXPECT_TRUE(staging_names().empty());
  auto info = read_installed_pack(packs_ / "demo", "demo");
  if (info) EXPECT_TRUE(info->version == "1.0" || info->version == "2.0");
}

// A listing made while another process replaces a pack again and again
// always finds it.
TEST_F(PackRecoveryTest, ListingNeverMissesAPackBeingReplaced) {
  const std::string v1 = pack_file("1.0"), v2 = pack_file("2.0");
  ASSERT_TRUE(install(v1));
  const pid_t installer = fork();
  if (installer == 0) {
    for (int i = 0; i < 60; ++i) (void)install(i % 2 ? v1 : v2);
    _exit(0);
  }
  int listings = 0, misses = 0;
  while (waitpid(installer, nullptr, WNOHANG) == 0) {
    auto packs = list_packs();
    ++listings;
    if (packs.size() != 1) ++misses;
  }
  EXPECT_GT(listings, 0);
  EXPECT_EQ(misses, 0) << "in " << listings << " listings";
}

}  // namespace
}  // namespace kv
