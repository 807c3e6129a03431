/*
 * Runs `install_pack_file` on archives against a data folder set up by pointing LOCALAPPDATA into
 * a temporary folder. Pack files are built either with `write_zip` or byte by byte with `raw_zip`,
 * which is needed for duplicate names, damaged headers and link entries. Each test checks what
 * lands under packs/, the `replaced` version, the exact error text and the progress events. Each
 * test also checks that the .staging work area is left empty. InstallHooks choose the swap method
 * and call back at named steps, so a test can break a job halfway through. Failures of writes and
 * of permissions are provoked in a child process, under a file size limit or as another user.
 */
#include "packs/pack_install.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "bridge/pack_progress.h"
#include "core/json_reader.h"
#include "packs/pack_commands.h"
#include "packs/pack_library.h"
#include "packs/pack_test_support.h"
#include "packs/zip_fixtures.h"
#include "testing/recording_app.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

using testing::RawEntry;
using testing::ZipItem;

class PackInstallTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order. `local_` is declared before `env_`, so it is
  // already set when its text is handed to ScopedEnv, and `tmp_` comes first of all.
  PackInstallTest()
      : local_(tmp_.path() / "local"),
        env_("LOCALAPPDATA", local_.c_str()),
        data_(local_ / "Kestrova"),
        packs_(data_ / "packs"),
        staging_(packs_ / ".staging") {}

  // `name` lets two archives exist side by side, for example old.kvpack next to demo.kvpack.
  std::string zip(const std::vector<ZipItem>& items,
                  const std::string& name = "demo.kvpack") {
    auto path = tmp_.path() / "in" / name;
    fs::create_directories(path.parent_path());
    testing::write_zip(path, items);
    return path.string();
  }
  // Every call writes to the same in/raw.kvpack, so each call replaces the archive from the
  // previous call.
  std::string raw(const std::vector<RawEntry>& entries) {
    return tmp_.write("in/raw.kvpack", testing::raw_zip(entries)).string();
  }
  Result<InstallResult> install(const std::string& path,
                                const InstallHooks& hooks = {}) {
    // A new PackProgress is made for each call on the current `app_`. Replacing `app_` before a
    // call therefore gives that call a clean record of events.
    PackProgress progress(app_, "k1", ProgressPhase::kInstall);
    return install_pack_file(path, progress, hooks);
  }
  // Installs a copy of "demo" with version 1.0 to be replaced.
  void install_old_copy() {
    auto old = install(zip({{"pack.json", R"({"id":"demo","version":"1.0"})"},
                            {"presets/old.json", "old"},
                            {"old.txt", "x"}},
                           "old.kvpack"));
    // An ASSERT inside a helper returns only from the helper, so a failed old install does not
    // stop the calling test by itself.
    ASSERT_TRUE(old) << old.error();
  }
  // Work folders or moved-aside copies left in the staging folder.
  std::vector<std::string> staging_leftovers() {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overload makes a missing staging folder yield an empty list instead of
    // throwing.
    for (auto& e : fs::directory_iterator(staging_, ec)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  testing::TempDir tmp_;
  fs::path local_;
  testing::ScopedEnv env_;
  fs::path data_, packs_, staging_;
  std::shared_ptr<testing::RecordingApp> app_ =
      std::make_shared<testing::RecordingApp>();
};

// The first install finds no earlier copy, so `replaced` holds no value at all.
TEST_F(PackInstallTest, InstallsThenReplaces) {
  auto first = install(zip({
      {"pack.json", R"({"id":"demo","name":"Demo","version":"1.2"})"},
      {"presets/01 Looks/a.json", "aaa", true},
      {"presets/Empty/", ""},
      {"cover.png", "png"},
  }));
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(first->replaced.has_value());
  EXPECT_EQ(first->pack.id, "demo");
  EXPECT_EQ(first->pack.version, "1.2");
  // Read back from the folder: the empty folder counts as a category.
  EXPECT_EQ(first->pack.categories,
            std::vector<std::string>({"Looks", "Empty"}));
  // The cover is read back as a data URL holding the base64 of cover.png's bytes.
  EXPECT_EQ(first->pack.cover, "data:image/png;base64,cG5n");
  EXPECT_EQ(testing::read_file(packs_ / "demo/presets/01 Looks/a.json"), "aaa");
  EXPECT_TRUE(staging_leftovers().empty());

  // The whole folder is swapped, not merged: cover.png and "01 Looks" from version 1.2 are gone
  // afterwards. `replaced` reports the old version.
  auto second = install(zip({{"pack.json", R"({"id":"demo","name":"New"})"},
                             {"presets/b.json", "b"}}));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->replaced, "1.2");
  EXPECT_EQ(second->pack.name, "New");
  EXPECT_EQ(testing::snapshot(packs_ / "demo"),
            (std::map<std::string, std::string>{
                {"pack.json", R"({"id":"demo","name":"New"})"},
                {"presets", "<dir>"},
                {"presets/b.json", "b"}}));
  EXPECT_TRUE(staging_leftovers().empty());
}

// The folder at packs/demo is something that is not a valid pack. Such a folder is still replaced,
// and `replaced` holds an empty string rather than no value.
TEST_F(PackInstallTest, ReplacedIsEmptyForCopiesThatAreNotPacks) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"no pack.json",
       [](const fs::path& d) { fs::create_directories(d / "presets"); }},
      {"not JSON",
       [](const fs::path& d) {
         fs::create_directories(d / "presets");
         testing::write_file(d / "pack.json", "{");
       }},
      {"no presets",
       [](const fs::path& d) {
         testing::write_file(d / "pack.json", R"({"version":"2"})");
       }},
      {"no version",
       [](const fs::path& d) {
         fs::create_directories(d / "presets");
         // The version here is a number, not a string, so it is read as having no version.
         testing::write_file(d / "pack.json", R"({"version":2})");
       }},
      {"a plain file",
       [](const fs::path& d) {
         fs::create_directories(d.parent_path());
         testing::write_file(d, "file");
       }},
  };
  const std::string pack = zip(testing::minimal_pack());
  for (const auto& c : cases) {
    std::error_code ec;
    // The folder is cleared before each case so that cases do not see each other's folders. With
    // error_code, the first pass, where packs/ may not exist yet, does not throw.
    fs::remove_all(packs_, ec);
    c.make(packs_ / "demo");
    auto result = install(pack);
    ASSERT_TRUE(result) << c.what << ": " << result.error();
    EXPECT_EQ(result->replaced, "") << c.what;
    EXPECT_EQ(testing::read_file(packs_ / "demo/presets/a.json"), "{}");
  }
}

TEST_F(PackInstallTest, HostileEntriesAreSkipped) {
  // Each name that climbs out of the root, is absolute, carries a drive or backslash, or starts
  // with "./" is skipped. Of the two entries named dup.json, the first wins.
  auto result = install(raw({
      {"pack.json", R"({"id":"demo"})"},
      {"presets/a.json", "ok"},
      {"../escape.txt", "x"},
      {"presets/../../escape2.txt", "x"},
      {"/abs.txt", "x"},
      {"C:drive.txt", "x"},
      {"\\back.txt", "x"},
      {"presets\\win.json", "x"},
      {"./dot.txt", "x"},
      {"presets/link.json", "/etc/passwd", 0, 0, false, {}, {}, false, 0120777},
      {"presets/dup.json", "first"},
      {"presets/dup.json", "second"},
  }));
  // The snapshot covers all of local/ rather than just the pack, so any file written outside
  // packs/demo would show up as a difference.
  ASSERT_TRUE(result) << result.error();
  // The link entry arrives as a plain file holding its target's name.
  EXPECT_EQ(testing::snapshot(tmp_.path() / "local"),
            (std::map<std::string, std::string>{
                {"Kestrova", "<dir>"},
                {"Kestrova/packs", "<dir>"},
                {"Kestrova/packs/.staging", "<dir>"},
                {"Kestrova/packs/demo", "<dir>"},
                {"Kestrova/packs/demo/pack.json", R"({"id":"demo"})"},
                {"Kestrova/packs/demo/presets", "<dir>"},
                {"Kestrova/packs/demo/presets/a.json", "ok"},
                {"Kestrova/packs/demo/presets/dup.json", "first"},
                {"Kestrova/packs/demo/presets/link.json", "/etc/passwd"}}));
  EXPECT_FALSE(fs::exists(tmp_.path() / "escape.txt"));
  EXPECT_FALSE(fs::exists(local_ / "Kestrova/escape2.txt"));
}

// What inspecting shows is what gets installed: of entries that share a
// name (or spell one path two ways) the first wins, and later ones are
// skipped by both.
// A small pack with an entry far deeper than any real pack: it is skipped
// like an unsafe name, so the installed pack is one that can be walked and
// deleted whole.
TEST_F(PackInstallTest, EntriesNestedTooDeepAreSkipped) {
  // Both the deep folder entry and the file below it are skipped, and the rest of the pack
  // installs.
  std::string deep = "presets/";
  for (int i = 0; i < 1100; ++i) deep += "d/";
  auto result = install(zip({{"pack.json", R"({"id":"deep"})"},
                             {"presets/a.json", "ok"},
                             {deep, ""},
                             {deep + "x.json", "deep"}}));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(
      testing::snapshot(packs_ / "deep"),
      (std::map<std::string, std::string>{{"pack.json", R"({"id":"deep"})"},
                                          {"presets", "<dir>"},
                                          {"presets/a.json", "ok"}}));
  // Deleting the installed pack afterwards shows that it has no tree too deep to remove.
  ASSERT_TRUE(delete_pack("deep"));
  EXPECT_FALSE(fs::exists(packs_ / "deep"));
  EXPECT_TRUE(staging_leftovers().empty());
}

TEST_F(PackInstallTest, FirstOfTwoEntriesWithOneNameWins) {
  const std::string victim =
      R"({"id":"demo","name":"Victim","version":"2.0.0"})";
  // The later pack.json would change the id to "evil". Both inspecting and installing keep the
  // first one.
  const std::string path = raw({
      {"pack.json", victim},
      {"presets/a.json", "first"},
      {"pack.json", R"({"id":"evil","name":"Evil Twin","version":"6.6.6"})"},
      {"presets/a.json", "second, and longer"},
      {"presets//a.json", "third"},
  });
  auto inspected = inspect_pack(path);
  ASSERT_TRUE(inspected) << inspected.error();
  EXPECT_EQ(inspected->name, "Victim");
  EXPECT_EQ(inspected->version, "2.0.0");
  // The two spellings of presets/a.json are two names to the reader.
  EXPECT_EQ(inspected->presets, 2u);
  // 5 is the length of "first" and 5 is the length of "third". The second presets/a.json is not
  // counted, while "presets//a.json" is counted as a name of its own.
  EXPECT_EQ(inspected->size, victim.size() + 5 + 5);

  auto installed = install(path);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->pack.name, "Victim");
  EXPECT_EQ(installed->pack.version, "2.0.0");
  // The "third" entry names the same path as "first", so nothing of it is installed.
  EXPECT_EQ(testing::snapshot(packs_), (std::map<std::string, std::string>{
                                           {".staging", "<dir>"},
                                           {"demo", "<dir>"},
                                           {"demo/pack.json", victim},
                                           {"demo/presets", "<dir>"},
                                           {"demo/presets/a.json", "first"}}));
}

TEST_F(PackInstallTest, RootPrefixIsCutOff) {
  // The "top/" folder entry makes "top/" the root, and that prefix is cut off every name before
  // the entry is written.
  auto result = install(zip({{"top/", ""},
                             {"top/pack.json", R"({"id":"demo"})"},
                             {"top/presets/a.json", "a"}}));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(testing::read_file(packs_ / "demo/pack.json"), R"({"id":"demo"})");
  EXPECT_TRUE(fs::is_regular_file(packs_ / "demo/presets/a.json"));
}

TEST_F(PackInstallTest, ProgressEvents) {
  const std::string big(600 * 1024, 'p');
  auto result = install(zip(
      {{"pack.json", R"({"id":"demo"})"}, {"presets/big.json", big, true}}));
  ASSERT_TRUE(result) << result.error();
  auto events = app_->payloads("pack-progress");
  ASSERT_FALSE(events.empty());
  // 13 is the length of {"id":"demo"}. The last event reports done equal to total, and that total
  // counts file bytes only.
  const uint64_t total = big.size() + 13;
  EXPECT_EQ(events.back(), R"({"key":"k1","phase":"install","done":)" +
                               std::to_string(total) + R"(,"total":)" +
                               std::to_string(total) + "}");

  // A new app here means the count below sees only the events of the next installs.
  app_ = std::make_shared<testing::RecordingApp>();
  auto empty = install(zip({{"pack.json", ""}, {"presets/", ""}}, "e.kvpack"));
  // An empty pack.json is not JSON; a pack of empty files is.
  ASSERT_FALSE(empty);
  // A pack with pack.json and only folders otherwise produces a single progress event across both
  // installs.
  auto folders_only =
      install(raw({{"pack.json", "{\"id\":\"e\"}"}, {"presets/", ""}}));
  ASSERT_TRUE(folders_only) << folders_only.error();
  EXPECT_EQ(app_->payloads("pack-progress").size(), 1u);
}

// Each failure leaves the installed copy as it was and no work folder.
TEST_F(PackInstallTest, FailuresLeaveTheInstalledCopy) {
  install_old_copy();
  const auto before = testing::snapshot(packs_);
  // Work folder names start with "demo-" followed by a part that varies. The errors are therefore
  // checked by prefix and suffix, not by equality.
  const std::string work = staging_.string() + "/demo-";
  struct Case {
    const char* what;
    std::vector<RawEntry> entries;
    std::string prefix, suffix;
    std::function<void()> setup = [] {};
  };
  const RawEntry pj{"pack.json", R"({"id":"demo"})"};
  // The first three cases collide a folder with a file inside the work folder. The others are
  // damaged, encrypted or otherwise unsupported entries, and a root that lies above the archive's
  // top.
  const Case cases[] = {
      {"folder entry over a file",
       {pj, {"presets/x", "f"}, {"presets/x/", ""}},
       "Can't make " + work,
       "/presets/x/: Not a directory (os error 20)"},
      {"parent is a file",
       {pj, {"presets/x", "f"}, {"presets/x/a.json", ""}},
       "Can't make " + work,
       "/presets/x: Not a directory (os error 20)"},
      {"file over a folder",
       {pj, {"presets/d/", ""}, {"presets/d", "f"}},
       "Can't write " + work,
       "/presets/d: Is a directory (os error 21)"},
      {"checksum",
       {pj, {"presets/a.json", "{}", 0, 0, false, {}, 99}},
       "The pack file is damaged (presets/a.json): Invalid checksum",
       ""},
      {"damaged local header",
       {pj, {"presets/a.json", "{}", 0, 0, false, {}, {}, true}},
       "The pack file is damaged",
       ""},
      {"encrypted entry",
       {pj, {"presets/", ""}, {"presets/s.json", "{}", 0, 1}},
       "The pack file is damaged: unsupported Zip archive: Password required "
       "to decrypt file",
       ""},
      {"other method",
       {pj, {"presets/", ""}, {"presets/s.json", "{}", 14}},
       "The pack file is damaged: unsupported Zip archive: Compression "
       "method not supported",
       ""},
      {"root above the folder",
       {{"../pack.json", R"({"id":"demo"})"}, {"../presets/a.json", ""}},
       "The pack file has no pack.json or presets folder",
       ""},
  };
  for (const auto& c : cases) {
    auto result = install(raw(c.entries));
    ASSERT_FALSE(result) << c.what;
    EXPECT_TRUE(result.error().starts_with(c.prefix)) << result.error();
    EXPECT_TRUE(result.error().ends_with(c.suffix)) << result.error();
    // Every failure is compared with the state from before it, so a failure that touched the
    // installed copy would show up in this case.
    EXPECT_EQ(testing::snapshot(packs_), before) << c.what;
    EXPECT_TRUE(staging_leftovers().empty()) << c.what;
  }
}

TEST_F(PackInstallTest, FoldersThatCantBeMade) {
  const std::string pack = zip(testing::minimal_pack());
  // A plain file where the work area should be makes creating that folder fail with "Not a
  // directory".
  testing::write_file(staging_, "not a folder");
  auto result = install(pack);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Can't make " + staging_.string() +
                                ": Not a directory (os error 20)");
  EXPECT_FALSE(fs::exists(packs_ / "demo"));

  // This time packs/ itself is a plain file, so the install fails before the work area is even
  // reached.
  fs::remove_all(packs_);
  testing::write_file(packs_, "not a folder");
  result = install(pack);
  ASSERT_FALSE(result);
  EXPECT_TRUE(
      result.error().starts_with("Can't make " + packs_.string() + ": "))
      << result.error();
}

// The work area is a folder of the program's own: one that is a link is
// refused, and what it points to is never touched.
TEST_F(PackInstallTest, LinkedWorkAreaIsRefused) {
  const std::string pack = zip(testing::minimal_pack());
  const fs::path mine = tmp_.path() / "mine";
  // The name looks like a work folder, so any cleanup the program did through the link would
  // change this snapshot.
  testing::write_file(mine / "demo-1-100/keep.txt", "mine");
  fs::create_directories(packs_);
  fs::create_symlink(mine, staging_);
  auto result = install(pack);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            staging_.string() +
                " is a link; the program doesn't follow links in its data "
                "folder. Remove the link.");
  EXPECT_EQ(testing::snapshot(mine),
            (std::map<std::string, std::string>{
                {"demo-1-100", "<dir>"}, {"demo-1-100/keep.txt", "mine"}}));
}

// packs/ on another file system than the data folder (a link to another
// disk): the work area lies inside it, so every swap is one rename there.
TEST_F(PackInstallTest, PacksFolderOnAnotherFileSystem) {
  // mkdtemp fills in the X's in place, and `pattern` then holds the made folder's path.
  char pattern[] = "/dev/shm/kvpacks-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr) << "needs /dev/shm";
  const fs::path other = pattern;
  struct stat here, there;
  ASSERT_EQ(stat(tmp_.path().c_str(), &here), 0);
  ASSERT_EQ(stat(other.c_str(), &there), 0);
  // Different device ids confirm that the rename really crosses file systems. Otherwise the test
  // proves nothing and fails here.
  ASSERT_NE(here.st_dev, there.st_dev) << "/dev/shm is no other file system";
  fs::create_directories(data_);
  // packs/ becomes a link, but the program only refuses links to .staging and follows this one.
  fs::create_symlink(other, packs_);
  const std::string pack =
      zip(testing::minimal_pack(R"({"id":"demo","name":"Demo"})"));

  // Each round installs, replaces and deletes with one swap method, and leaves /dev/shm clean for
  // the next round.
  for (SwapMethod swap : {SwapMethod::kExchange, SwapMethod::kTwoRenames}) {
    InstallHooks hooks;
    hooks.swap = swap;
    auto first = install(pack, hooks);
    ASSERT_TRUE(first) << first.error();
    EXPECT_FALSE(first->replaced.has_value());
    auto second = install(pack, hooks);
    ASSERT_TRUE(second) << second.error();
    // This pack.json has no version, so replacing it reports an empty string rather than no value.
    EXPECT_EQ(second->replaced, "");
    EXPECT_TRUE(fs::exists(other / "demo/pack.json"));
    EXPECT_TRUE(staging_leftovers().empty());
    auto deleted = delete_pack("demo");
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_FALSE(fs::exists(other / "demo"));
    EXPECT_TRUE(staging_leftovers().empty());
  }
  // The folder lies outside `tmp_`, so the fixture would not remove it.
  fs::remove_all(other);
}

// Where the swap is two renames (no atomic exchange), a failure of the
// second one moves the installed copy back.
TEST_F(PackInstallTest, FinalRenameFailureMovesTheCopyBack) {
  install_old_copy();
  const auto before = testing::snapshot(packs_);
  const std::string pack =
      zip(testing::minimal_pack(R"({"id":"demo","name":"Demo"})"));
  InstallHooks hooks;
  hooks.swap = SwapMethod::kTwoRenames;
  // Deleting the work folder just after the old copy moved aside makes the second rename fail with
  // "No such file or directory". The old copy must then go back.
  hooks.at_step = [](InstallStep step, const fs::path& work, const fs::path&) {
    if (step == InstallStep::kMovedAside) fs::remove_all(work);
  };
  auto result = install(pack, hooks);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Can't install \"Demo\": No such file or directory (os error 2)");
  EXPECT_EQ(testing::snapshot(packs_), before);
  EXPECT_TRUE(staging_leftovers().empty());

  // When even the way back is blocked, the old copy waits in the staging
  // folder under its "-old-" name; once the way is free, the next job on
  // the id puts it back.
  hooks.at_step = [](InstallStep step, const fs::path& work,
                     const fs::path& dest) {
    if (step != InstallStep::kMovedAside) return;
    fs::remove_all(work);
    // A non-empty folder at the destination stops the move back as well, so the old copy stays in
    // staging.
    fs::create_directories(dest / "blocker");
  };
  result = install(pack, hooks);
  ASSERT_FALSE(result);
  // The copy keeps its lock file, whose note tells the recovery to put it
  // back.
  auto left = staging_leftovers();
  std::sort(left.begin(), left.end());
  ASSERT_EQ(left.size(), 2u);
  EXPECT_TRUE(left[0].starts_with("demo-old-")) << left[0];
  EXPECT_EQ(left[1], left[0] + ".lock");
  EXPECT_EQ(testing::read_file(staging_ / left[0] / "old.txt"), "x");
  // The lock file's note tells the recovery to move the copy back to demo.
  EXPECT_EQ(testing::read_file(staging_ / left[1]), "restore demo");
  // Removing the blocker frees the way. The next install then restores 1.0 first and replaces it,
  // which is why `replaced` is "1.0".
  fs::remove_all(packs_ / "demo");
  auto again = install(pack);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->replaced, "1.0");
  EXPECT_TRUE(staging_leftovers().empty());
}

TEST_F(PackInstallTest, FullDiskDuringWrite) {
  install_old_copy();
  const auto before = testing::snapshot(packs_);
  const std::string pack =
      zip({{"pack.json", R"({"id":"demo"})"},
           {"presets/big.json", std::string(1 << 20, 'b'), true}});
  const std::string message = testing::run_in_child(
      [] {
        // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of killing the
        // child. This gives the error text checked below.
        signal(SIGXFSZ, SIG_IGN);
        // 64 KiB is far below the 1 MiB file, so the write of presets/big.json fails.
        rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
      },
      [&] {
        auto r = install(pack);
        return r ? std::string("installed") : r.error();
      });
  EXPECT_TRUE(
      message.starts_with("Can't write " + staging_.string() + "/demo-"))
      << message;
  EXPECT_TRUE(
      message.ends_with("/presets/big.json: File too large (os error 27)"))
      << message;
  EXPECT_EQ(testing::snapshot(packs_), before);
  EXPECT_TRUE(staging_leftovers().empty());
}

// The "overlapping files" bomb (a few kilobytes that would unpack to
// 120 MiB) is refused by the check of the file, before anything is made.
TEST_F(PackInstallTest, OverlappingEntriesAreRefusedBeforeUnpacking) {
  // No hook step is ever reached and no progress is sent. This shows that the refusal comes from
  // checking the file before any unpacking.
  install_old_copy();
  const auto before = testing::snapshot(packs_);
  std::vector<InstallStep> steps;
  InstallHooks hooks;
  hooks.at_step = [&](InstallStep s, const fs::path&, const fs::path&) {
    steps.push_back(s);
  };
  app_ = std::make_shared<testing::RecordingApp>();
  const std::string path =
      raw(testing::overlap_bomb(R"({"id":"demo"})", 30, uint64_t{4} << 20));
  auto result = install(path, hooks);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "The pack file is damaged (presets/11.json): its data overlaps "
            "another entry's");
  EXPECT_TRUE(steps.empty());
  EXPECT_TRUE(app_->payloads("pack-progress").empty());
  EXPECT_EQ(testing::snapshot(packs_), before);
}

// An entry whose data goes on past its recorded size (with a CRC-32 that
// matches the longer data) writes no more than that size: under a file
// size limit of exactly that size, the installation fails as damaged, not
// on a write.
TEST_F(PackInstallTest, EntriesWriteAtMostTheirRecordedSize) {
  install_old_copy();
  const auto before = testing::snapshot(packs_);
  // The recorded size is also the file size limit below. Writing even one byte more would fail
  // with "File too large" rather than with the "damaged" message expected here.
  constexpr uint32_t kRecorded = 64 * 1024;
  // The data is 1 MiB plus one byte, far beyond the recorded 64 KiB.
  const std::string data((1 << 20) + 1, 'x');
  RawEntry deflated{"presets/big.json", data, 8};
  deflated.compressed = testing::deflate_run("x", data.size() - 1);
  deflated.recorded_size = kRecorded;
  RawEntry stored{"presets/big.json", data};
  stored.recorded_size = kRecorded;
  // The deflated entry and the stored entry take different read paths, and both must stop at the
  // recorded size.
  for (const RawEntry& big : {deflated, stored}) {
    const std::string path = raw({{"pack.json", R"({"id":"demo"})"}, big});
    const std::string message = testing::run_in_child(
        [] {
          signal(SIGXFSZ, SIG_IGN);
          rlimit limit{kRecorded, kRecorded};
          setrlimit(RLIMIT_FSIZE, &limit);
        },
        [&] {
          auto r = install(path);
          return r ? std::string("installed") : r.error();
        });
    EXPECT_EQ(message,
              "The pack file is damaged (presets/big.json): entry is larger "
              "than its recorded size")
        << big.method;
    EXPECT_EQ(testing::snapshot(packs_), before);
    EXPECT_TRUE(staging_leftovers().empty());
  }
}

TEST_F(PackInstallTest, OrdinaryArchivesInstall) {
  std::map<std::string, std::string> want;
  for (const auto& [name, data] : testing::ordinary_pack_files()) {
    // Folder entries end in "/". In the snapshot's form they are the name without the slash,
    // mapped to "<dir>".
    if (name.back() == '/') {
      want[name.substr(0, name.size() - 1)] = "<dir>";
    } else {
      want[name] = data;
    }
  }
  // Each archive holds the same files written in a different ordinary way, and each must install
  // to the same tree.
  for (const auto& archive : testing::write_ordinary_archives(tmp_.path())) {
    auto result = install(archive.path.string());
    ASSERT_TRUE(result) << archive.what << ": " << result.error();
    EXPECT_EQ(testing::snapshot(packs_ / "demo"), want) << archive.what;
  }
}

// As another user, so that folder permissions apply (tests run as root).
TEST_F(PackInstallTest, UnwritableFolders) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change user";
  install_old_copy();
  const std::string pack = zip(testing::minimal_pack());
  // The input and the folders above the data folder are opened to everyone, so the other user can
  // read the pack and reach packs/.
  fs::permissions(tmp_.path(), fs::perms::all);
  fs::permissions(tmp_.path() / "in", fs::perms::all);
  fs::permissions(tmp_.path() / "in/demo.kvpack", fs::perms::all);
  for (auto& dir : {local_, data_}) fs::permissions(dir, fs::perms::all);
  const auto before = testing::snapshot(packs_);
  auto as_nobody = [] {
    // Exit code 3 marks a child that could not change user.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
  };
  auto run = [&] {
    auto r = install(pack);
    return r ? std::string("installed") : r.error();
  };
  // The work area can't take the job's lock file, the first thing it
  // makes there.
  fs::permissions(staging_, fs::perms::owner_all | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
  // The work area is not writable by others while packs/ is, so only taking the lock in staging
  // can fail.
  fs::permissions(packs_, fs::perms::all);
  std::string message = testing::run_in_child(as_nobody, run);
  EXPECT_EQ(message, "Can't lock " + staging_.string() +
                         "/demo.idlock: Permission denied (os error 13)");
  EXPECT_TRUE(message.ends_with(": Permission denied (os error 13)"))
      << message;

  // The installed copy can't be moved out of packs/.
  fs::permissions(staging_, fs::perms::all);
  // Now staging is writable but packs/ is not, so the old copy can't be moved out. The installed
  // copy and the staging folder stay unchanged.
  fs::permissions(packs_, fs::perms::owner_all | fs::perms::others_read |
                              fs::perms::others_exec);
  message = testing::run_in_child(as_nobody, run);
  EXPECT_EQ(message,
            "Can't replace the installed \"demo\" (is a file in it open?): "
            "Permission denied (os error 13)");
  EXPECT_EQ(testing::snapshot(packs_), before);
  EXPECT_TRUE(staging_leftovers().empty());
}

}  // namespace
}  // namespace kv
