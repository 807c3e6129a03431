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
#include "packs/demo_pack_test.h"
#include "packs/pack_commands.h"
#include "packs/pack_install.h"
#include "packs/pack_library.h"
#include "packs/pack_lock.h"
#include "packs/pack_test_support.h"
#include "packs/staging_recovery.h"
#include "packs/work_area.h"
#include "packs/zip_fixtures.h"
#include "testing/recording_app.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

using testing::ZipItem;
using Snapshot = std::map<std::string, std::string>;

class PackRecoveryTest : public testing::DemoPackTest {
 protected:
  // The sorted names in the work area, or in `dir`.
  std::vector<std::string> staging_names() { return names_in(staging_); }
  static std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // A folder that reads as an installed pack of `version`.
  static void pack_folder(const fs::path& dir, const std::string& version) {
    testing::write_file(dir / "pack.json", R"({"version":")" + version + "\"}");
    testing::write_file(dir / "presets/a.json", "{}");
  }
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

// Leftovers by kind, in the work area and in the one of earlier versions:
// copies whose lock notes them for restoring, other items of this
// program's (with or without a lock file), lock files alone, the items of
// a job that still runs in another process (which stay untouched), and
// whatever else lies there (which is not this program's, and stays).
TEST_F(PackRecoveryTest, RecoveryByKind) {
  for (const fs::path& area : {staging_, legacy_}) {
    SCOPED_TRACE(area.string());
    fs::remove_all(packs_);
    fs::remove_all(legacy_);
    auto noted = [&](const std::string& item, const std::string& note) {
      testing::write_file(area / (item + ".lock"), note);
    };
    pack_folder(area / "gone-old-7-100", "1");  // packs/gone is missing
    noted("gone-old-7-100", "restore gone");
    pack_folder(area / "kept-old-7-200", "old");  // packs/kept is there
    noted("kept-old-7-200", "restore kept");
    pack_folder(packs_ / "kept", "current");
    // In this version's area only the note makes a copy to restore, never
    // the name: neither a copy that lost its note nor the work folder of a
    // pack whose id ends in "-old" comes back. Earlier versions kept no
    // notes: there a copy aside without a lock file is one.
    pack_folder(area / "lost-old-7-250", "1");
    pack_folder(area / "here-old-7-255", "old");  // packs/here is there
    pack_folder(packs_ / "here", "current");
    pack_folder(area / "fades-old-7-260", "1");
    noted("fades-old-7-260", "remove");
    pack_folder(area / "demo-7-300", "partial");   // a work folder
    pack_folder(area / "demo-delete-7-400", "x");  // a folder being deleted
    noted("demo-delete-7-400", "remove");
    testing::write_file(area / "lonely-7-500.lock", "");
    testing::write_file(area / "other.idlock", "");
    testing::write_file(area / "notes.txt", "the user's");
    testing::write_file(area / "My Pack-1-2/pack.json", "{}");
    testing::write_file(area / "demo-x-1/keep.txt", "the user's");

    // A job of another process, between its two renames: its copy aside
    // and its lock held, the id's lock too.
    pack_folder(area / "busy-old-8-100", "2");
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t holder = fork();
    if (holder == 0) {
      auto id_lock = lock_pack_id("busy");
      auto opened = open_work_area(area, FolderCreate::kNo);
      bool held = id_lock && opened;
      if (held)
        held = lock_work_item(*opened, "busy-old-8-100", "busy").has_value();
      char c = held ? 'y' : 'n';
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
    EXPECT_EQ(testing::read_file(packs_ / "lost/pack.json"),
              area == legacy_ ? R"({"version":"1"})" : "");
    EXPECT_EQ(testing::read_file(packs_ / "here/pack.json"),
              R"({"version":"current"})");
    EXPECT_FALSE(fs::exists(packs_ / "fades"));
    std::vector<std::string> running = {"My Pack-1-2", "busy-old-8-100",
                                        "busy-old-8-100.lock", "demo-x-1",
                                        "notes.txt"};
    if (area == staging_) running.push_back("busy.idlock");
    std::sort(running.begin(), running.end());
    EXPECT_EQ(names_in(area), running);
    EXPECT_FALSE(fs::exists(packs_ / "busy"));

    // Once that process has ended without finishing, its copy goes back.
    (void)!write(release[1], "x", 1);
    int status = 0;
    waitpid(holder, &status, 0);
    recover_staging();
    EXPECT_EQ(testing::read_file(packs_ / "busy/pack.json"),
              R"({"version":"2"})");
    EXPECT_EQ(names_in(area), std::vector<std::string>(
                                  {"My Pack-1-2", "demo-x-1", "notes.txt"}));
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
  }
}

// A work area that is a link (to a folder of the user's) is never looked
// into, let alone emptied, and a job refuses it.
TEST_F(PackRecoveryTest, LinkedWorkAreasAreNeverWalked) {
  const fs::path mine = tmp_.path() / "mine";
  const auto fill = [](const fs::path& dir) {
    testing::write_file(dir / "photo.jpg", "the user's");
    testing::write_file(dir / "demo-1-100/a.json", "the user's");
    testing::write_file(dir / "demo-1-100.lock", "");
    testing::write_file(dir / "x.idlock", "");
  };
  fill(mine);
  const Snapshot before = testing::snapshot(mine);
  fs::create_directories(packs_);
  fs::create_symlink(mine, legacy_);
  fs::create_symlink(mine, staging_);
  recover_staging();
  EXPECT_EQ(testing::snapshot(mine), before);

  auto refused = lock_pack_id("demo");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            staging_.string() +
                " is a link; the program doesn't follow links in its data "
                "folder. Remove the link.");
  auto installed = install(pack_file("1.0"));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), refused.error());
  EXPECT_EQ(testing::snapshot(mine), before);
}

// A link where a lock file goes is removed as a link: what it points to is
// neither locked, written nor deleted.
TEST_F(PackRecoveryTest, LinksAtLockFilesAreNeverFollowed) {
  const fs::path mine = tmp_.path() / "mine.txt";
  testing::write_file(mine, "the user's");
  fs::create_directories(staging_);
  fs::create_symlink(mine, staging_ / "demo.idlock");
  fs::create_symlink(mine, staging_ / "old-1-100.lock");
  fs::create_directories(staging_ / "old-1-100");
  auto installed = install(pack_file("1.0"));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(testing::read_file(mine), "the user's");
  EXPECT_TRUE(staging_names().empty());
}

// An installed copy replaced as another user, who can't remove all of it:
// what is left stays noted for removal, so once the user deletes the pack
// it is gone for good, at every later start too.
TEST_F(PackRecoveryTest, RemovedCopiesNeverComeBack) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change user";
  const std::string v1 = pack_file("1.0"), v2 = pack_file("2.0");
  for (SwapMethod swap : {SwapMethod::kExchange, SwapMethod::kTwoRenames}) {
    ASSERT_TRUE(install(v1));
    // Everything open to the other user but one folder of the old copy.
    testing::write_file(packs_ / "demo/held/file.txt", "x");
    for (const auto& e : fs::recursive_directory_iterator(tmp_.path()))
      fs::permissions(e.path(), fs::perms::all);
    fs::permissions(tmp_.path(), fs::perms::all);
    fs::permissions(packs_ / "demo/held", fs::perms::owner_all |
                                              fs::perms::others_read |
                                              fs::perms::others_exec);
    const auto as_nobody = [] {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    };
    const std::string answer = testing::run_in_child(as_nobody, [&] {
      InstallHooks hooks;
      hooks.swap = swap;
      auto r = install(v2, hooks);
      return r ? std::string("installed") : r.error();
    });
    ASSERT_EQ(answer, "installed");
    const std::vector<std::string> left = staging_names();
    ASSERT_EQ(left.size(), 2u);
    // Its lock file says so by being empty.
    EXPECT_EQ(left[1], left[0] + ".lock");
    EXPECT_EQ(testing::read_file(staging_ / left[1]), "");

    // The user deletes the pack (the same user, who still can't remove
    // what is left), and the program starts again.
    EXPECT_EQ(testing::run_in_child(as_nobody,
                                    [] {
                                      auto r = delete_pack("demo");
                                      return r ? std::string("deleted")
                                               : r.error();
                                    }),
              "deleted");
    EXPECT_EQ(staging_names(), left);
    recover_staging();
    EXPECT_FALSE(fs::exists(packs_ / "demo"));
    EXPECT_TRUE(staging_names().empty());
  }
}

TEST_F(PackRecoveryTest, OneLockPerIdAcrossThreads) {
  auto first = lock_pack_id("demo");
  ASSERT_TRUE(first) << first.error();
  const std::shared_ptr<const WorkArea>& area = first->lock.area();
  auto busy = take_lock_file(area, pack_id_lock_name("demo"),
                             LockWait::kDontWait, LockFileLife::kGoesWithLock);
  ASSERT_TRUE(busy) << busy.error();
  EXPECT_FALSE(busy->has_value());
  auto other = take_lock_file(area, pack_id_lock_name("other"),
                              LockWait::kDontWait, LockFileLife::kGoesWithLock);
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
  if (info) {
    EXPECT_TRUE(info->version == "1.0" || info->version == "2.0");
  }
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
