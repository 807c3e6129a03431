// What jobs on packs do for the user's data beyond a plain run: a link put
// in the work area's place while a job runs leads nothing of it outside
// the data folder; the new copy reaches the disk before it replaces the
// old one, and the swap before the answer (seen in the system calls the
// program makes); a full disk never stops a delete.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "bridge/pack_progress.h"
#include "packs/demo_pack_test.h"
#include "packs/pack_commands.h"
#include "packs/pack_install.h"
#include "packs/pack_library.h"
#include "packs/pack_test_support.h"
#include "packs/staging_recovery.h"
#include "packs/zip_fixtures.h"
#include "testing/recording_app.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

using Snapshot = std::map<std::string, std::string>;

using PackDurabilityTest = testing::DemoPackTest;

// Another program moves the work area away and leaves a link to a folder
// of the user's in its place, in the middle of a job: the job goes on in
// the folder it opened, and nothing of it lands behind the link.
TEST_F(PackDurabilityTest, AWorkAreaSwappedForALinkLeadsNothingOutside) {
  const fs::path mine = tmp_.path() / "mine";
  testing::write_file(mine / "photo.jpg", "the user's");
  const Snapshot outside = testing::snapshot(mine);
  const fs::path moved = packs_ / ".staging-moved";
  const auto swap_area = [&] {
    fs::rename(staging_, moved);
    fs::create_directory_symlink(mine, staging_);
  };
  const auto reset = [&] {
    fs::remove(staging_);
    fs::remove_all(moved);
  };
  const std::string v1 = pack_file("1.0"), v2 = pack_file("2.0");
  ASSERT_TRUE(install(v2));
  const Snapshot new_copy = demo();

  struct Case {
    SwapMethod swap;
    InstallStep step;
  };
  for (const Case& c :
       {Case{SwapMethod::kExchange, InstallStep::kFileWritten},
        Case{SwapMethod::kExchange, InstallStep::kUnpacked},
        Case{SwapMethod::kTwoRenames, InstallStep::kUnpacked},
        Case{SwapMethod::kTwoRenames, InstallStep::kMovedAside}}) {
    const std::string what = "swap " + std::to_string(int(c.swap)) + ", step " +
                             std::to_string(int(c.step));
    ASSERT_TRUE(install(v1)) << what;
    InstallHooks hooks;
    hooks.swap = c.swap;
    bool swapped = false;
    hooks.at_step = [&](InstallStep step, const fs::path&, const fs::path&) {
      if (step == c.step && !swapped) {
        swapped = true;
        swap_area();
      }
    };
    auto replaced = install(v2, hooks);
    ASSERT_TRUE(swapped) << what;
    ASSERT_TRUE(replaced) << what << ": " << replaced.error();
    EXPECT_EQ(replaced->replaced, "1.0") << what;
    EXPECT_EQ(demo(), new_copy) << what;
    EXPECT_EQ(testing::snapshot(mine), outside) << what;
    // The job cleaned up after itself where it worked.
    EXPECT_TRUE(fs::is_empty(moved)) << what;
    reset();
  }

  // A delete whose work area is swapped for a link once it holds the id.
  DeleteHooks hooks;
  hooks.before_move = swap_area;
  ASSERT_TRUE(delete_pack("demo", hooks));
  EXPECT_FALSE(fs::exists(packs_ / "demo"));
  EXPECT_TRUE(list_packs().empty());
  EXPECT_EQ(testing::snapshot(mine), outside);
  EXPECT_TRUE(fs::is_empty(moved));
}

// The program's file-system calls that decide what survives a power cut,
// in the order it made them, from strace's log of a run.
class TracedCalls {
 public:
  explicit TracedCalls(const fs::path& log) {
    std::ifstream in(log);
    const std::regex call(
        R"(^\d+ +(syncfs|fsync|fdatasync|renameat2|renameat|rename|ftruncate|write)\((.*)\) += (\d+))");
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
      if (std::regex_search(line, m, call)) {
        const std::string name = m[1], args = m[2];
        // Of the writes, only the answer on standard output matters here.
        if (name == "write" && !args.starts_with("1, \"resolve")) continue;
        calls_.push_back(name == "write" ? "answer" : name + "(" + args + ")");
      }
    }
  }

  // The index of the first call at or after `from` that starts with
  // `prefix` and holds `part`; npos when there is none.
  size_t find(std::string_view prefix, std::string_view part = "",
              size_t from = 0) const {
    for (size_t i = from; i < calls_.size(); ++i) {
      if (calls_[i].starts_with(prefix) &&
          calls_[i].find(part) != std::string::npos)
        return i;
    }
    return std::string::npos;
  }
  // How many calls between `from` (inclusive) and `to` (exclusive) start
  // with `prefix`.
  size_t count(std::string_view prefix, size_t from, size_t to) const {
    size_t n = 0;
    for (size_t i = from; i < to && i < calls_.size(); ++i)
      n += calls_[i].starts_with(prefix);
    return n;
  }
  std::string text() const {
    std::string out;
    for (const auto& c : calls_) out += c + "\n";
    return out;
  }

 private:
  std::vector<std::string> calls_;
};

// Runs kestrova-invoke under strace; the calls it made.
TracedCalls traced_invoke(const fs::path& dir,
                          const std::vector<std::string>& command) {
  const fs::path log = dir / "strace.log";
  // The sanitizers' leak check at exit can't run under a tracer.
#ifdef KV_SANITIZED
  const fs::path invoke = testing::built_program("kestrova-invoke-unsanitized");
#else
  const fs::path invoke = testing::built_program("kestrova-invoke");
#endif
  std::vector<std::string> args = {
      "-f",
      "-qq",
      "-o",
      log.string(),
      "-s",
      "16",
      "-e",
      "trace=syncfs,fsync,fdatasync,renameat2,renameat,rename,ftruncate,write",
      invoke.string()};
  args.insert(args.end(), command.begin(), command.end());
  const testing::ProgramRun run = testing::run_program("/usr/bin/strace", args);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return TracedCalls(log);
}

TEST_F(PackDurabilityTest,
       InstallFlushesBeforeTheSwapAndTheSwapBeforeTheAnswer) {
  const std::string v1 = pack_file("1.0"), v2 = pack_file("2.0");
  const auto args = [](const std::string& path) {
    return std::vector<std::string>{"install_pack",
                                    R"({"path":")" + path + R"(","key":"k1"})"};
  };

  // The first installation: one rename into the packs folder.
  TracedCalls first = traced_invoke(tmp_.path(), args(v1));
  size_t flushed = first.find("syncfs(");
  size_t renamed = first.find("renameat2(", "\"demo\"");
  size_t answered = first.find("answer");
  ASSERT_NE(flushed, std::string::npos) << first.text();
  ASSERT_NE(renamed, std::string::npos) << first.text();
  ASSERT_NE(answered, std::string::npos) << first.text();
  EXPECT_LT(flushed, renamed) << first.text();
  EXPECT_LT(renamed, answered) << first.text();
  // Both folders of the rename, the packs folder and the work area.
  EXPECT_EQ(first.count("fsync(", renamed, answered), 2u) << first.text();

  // A replacement: one exchange.
  TracedCalls again = traced_invoke(tmp_.path(), args(v2));
  flushed = again.find("syncfs(");
  renamed = again.find("renameat2(", "RENAME_EXCHANGE");
  answered = again.find("answer");
  ASSERT_NE(renamed, std::string::npos) << again.text();
  EXPECT_LT(flushed, renamed) << again.text();
  EXPECT_LT(renamed, answered) << again.text();
  EXPECT_EQ(again.count("fsync(", renamed, answered), 2u) << again.text();
  EXPECT_EQ(read_installed_pack(packs_ / "demo", "demo")->version, "2.0");

  // A delete: the pack leaves the packs folder for good before the answer,
  // and needs nothing written.
  TracedCalls deleted =
      traced_invoke(tmp_.path(), {"delete_pack", R"({"id":"demo"})"});
  renamed = deleted.find("renameat2(", "\"demo\"");
  answered = deleted.find("answer");
  ASSERT_NE(renamed, std::string::npos) << deleted.text();
  EXPECT_LT(renamed, answered) << deleted.text();
  EXPECT_EQ(deleted.count("fsync(", renamed, answered), 1u) << deleted.text();
  EXPECT_EQ(deleted.find("syncfs("), std::string::npos) << deleted.text();
  EXPECT_FALSE(fs::exists(packs_ / "demo"));
}

// Where a file system has no atomic exchange the installed copy moves aside
// first: the note that would put it back is on the disk before it moves,
// and it loses that note only once the new copy is on the disk in its
// place. Run in a child under strace (KV_TRACED_TWO_RENAMES names its data
// folder); the test that starts it reads the log.
TEST_F(PackDurabilityTest, TwoRenamesChild) {
  const char* folder = std::getenv("KV_TRACED_TWO_RENAMES");
  if (folder == nullptr) GTEST_SKIP() << "run by TwoRenamesKeepTheNoteFirst";
  testing::ScopedEnv local("LOCALAPPDATA", folder);
  InstallHooks hooks;
  hooks.swap = SwapMethod::kTwoRenames;
  PackProgress progress(std::make_shared<testing::RecordingApp>(), "k1",
                        ProgressPhase::kInstall);
  auto r = install_pack_file(std::getenv("KV_TRACED_PACK"), progress, hooks);
  ASSERT_TRUE(r) << r.error();
  (void)!::write(1, "resolve\n", 8);
}

TEST_F(PackDurabilityTest, TwoRenamesKeepTheNoteFirst) {
  ASSERT_TRUE(install(pack_file("1.0")));
  const std::string v2 = pack_file("2.0");
  testing::ScopedEnv data("KV_TRACED_TWO_RENAMES",
                          (tmp_.path() / "local").c_str());
  testing::ScopedEnv pack("KV_TRACED_PACK", v2.c_str());
  testing::ScopedEnv no_leak_check("ASAN_OPTIONS", "detect_leaks=0");
  const fs::path log = tmp_.path() / "strace.log";
  const testing::ProgramRun run = testing::run_program(
      "/usr/bin/strace",
      {"-f", "-qq", "-o", log.string(), "-s", "16", "-e",
       "trace=syncfs,fsync,fdatasync,renameat2,renameat,rename,ftruncate,"
       "write",
       fs::read_symlink("/proc/self/exe").string(),
       "--gtest_filter=PackDurabilityTest.TwoRenamesChild"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const TracedCalls calls(log);
  const size_t flushed = calls.find("syncfs(");
  const size_t noted = calls.find("fdatasync(", "", flushed);
  const size_t aside = calls.find("renameat2(", "-old-");
  const size_t in = calls.find("renameat2(", "\"demo\"", aside + 1);
  const size_t unnoted = calls.find("ftruncate(", "", in);
  const size_t answered = calls.find("answer");
  for (size_t i : {flushed, noted, aside, in, unnoted, answered})
    ASSERT_NE(i, std::string::npos) << calls.text();
  EXPECT_LT(flushed, aside) << calls.text();
  EXPECT_LT(noted, aside) << calls.text();
  // The lock file's own name, before the copy moves.
  EXPECT_GE(calls.count("fsync(", noted, aside), 1u) << calls.text();
  EXPECT_EQ(calls.count("fsync(", in, unnoted), 2u) << calls.text();
  EXPECT_LT(unnoted, answered) << calls.text();
  EXPECT_EQ(read_installed_pack(packs_ / "demo", "demo")->version, "2.0");
}

// A delete on a full disk: a small tmpfs as the data folder, filled to the
// last byte.
TEST_F(PackDurabilityTest, DeleteWorksOnAFullDisk) {
  const fs::path local = tmp_.path() / "local";
  fs::create_directories(local);
  if (::mount("tmpfs", local.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "can't mount a tmpfs here (" << std::strerror(errno)
                 << "): run as root";
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{local};

  ASSERT_TRUE(install(pack_file("1.0")));
  {
    const int fd = ::open((local / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // Down to the last byte.
    while (::write(fd, "f", 1) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
  }
  // An installation has no room to unpack into, and says so.
  auto installed = install(pack_file("1.0"));
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("No space left on device"),
            std::string::npos)
      << installed.error();

  auto deleted = delete_pack("demo");
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_FALSE(fs::exists(packs_ / "demo"));
  EXPECT_TRUE(list_packs().empty());
  recover_staging();
  EXPECT_TRUE(fs::is_empty(staging_));
}

}  // namespace
}  // namespace kv
