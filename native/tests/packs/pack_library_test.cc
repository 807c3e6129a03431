/*
 * Tests the library of installed packs under LOCALAPPDATA/Kestrova/packs: which folders list as
 * packs, what is read from each one, how the list is sorted, and how delete and staging recovery
 * behave. The fixture points LOCALAPPDATA at a temporary folder and builds pack folders holding a
 * pack.json and a presets folder. A delete needs packs/.staging to be a folder, and
 * recover_staging clears what a partial delete leaves there. Tests that need another user, a
 * descriptor limit or a memory cap run the call in a child process and compare the string it
 * returns.
 */
#include "packs/pack_library.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "packs/pack_commands.h"
#include "packs/pack_info.h"
#include "packs/pack_test_support.h"
#include "packs/staging_recovery.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

using testing::write_file;

class PackLibraryTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so tmp_ exists before env_ and packs_ read its path.
  PackLibraryTest()
      : env_("LOCALAPPDATA", tmp_.path().c_str()),
        packs_(tmp_.path() / "Kestrova/packs") {}

  // Listing needs both a pack.json and a presets folder, so this builds the smallest folder that
  // lists.
  fs::path add_pack(const std::string& folder, const std::string& pack_json) {
    const fs::path dir = packs_ / folder;
    write_file(dir / "pack.json", pack_json);
    fs::create_directories(dir / "presets");
    return dir;
  }
  fs::path staging() const { return packs_ / ".staging"; }
  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    for (const auto& p : list_packs()) ids.push_back(p.id);
    return ids;
  }

  testing::TempDir tmp_;
  testing::ScopedEnv env_;
  fs::path packs_;
};

TEST_F(PackLibraryTest, NoPacksFolder) {
  EXPECT_TRUE(list_packs().empty());
  EXPECT_FALSE(fs::exists(packs_));
  EXPECT_FALSE(fs::exists(tmp_.path() / "Kestrova"));
}

TEST_F(PackLibraryTest, OnlyPackFoldersAreListed) {
  // The id is the folder name, not pack.json's "id", so this one lists as good.
  add_pack("good", R"({"id":"other","name":"Good"})");
  // The space in "My Pack" keeps it out even though it has both pack.json and presets.
  add_pack("My Pack", "{}");
  write_file(packs_ / "abc", "{}");
  fs::create_directories(packs_ / "nojson/presets");
  write_file(packs_ / "nopresets/pack.json", "{}");
  add_pack("badjson", "{");
  add_pack("notutf8", "{\"name\":\"\xff\"}");
  // pack.json need not hold an object; names default to ids, so "bom" sorts before "Good".
  add_pack("bom", "\xEF\xBB\xBF[]");
  EXPECT_EQ(listed_ids(), std::vector<std::string>({"bom", "good"}));
}

TEST_F(PackLibraryTest, ReadsAnInstalledPack) {
  const fs::path dir = add_pack("p", R"({"version":" 2.0 "})");
  fs::create_directories(dir / "presets/02 Looks");
  fs::create_directories(dir / "presets/01 Shapes");
  fs::create_directories(dir / "presets/Extras");
  fs::create_directories(dir / "presets/shapes");
  write_file(dir / "presets/02 Looks/a.JSON", "12345");
  write_file(dir / "presets/b.json", "1");
  write_file(dir / "presets/.json", "12");
  write_file(dir / "presets/c.json.bak", "123");
  fs::create_symlink("b.json", dir / "presets/d.json");
  write_file(dir / "extra/notes.txt", "1234");
  write_file(dir / "cover.png", std::string(3'000'000, 'p'));
  write_file(dir / "cover.jpg", "jpg");
  // Links below presets are counted as themselves, never walked into.
  write_file(tmp_.path() / "outside/huge.json", std::string(10000, 'h'));
  fs::create_symlink(tmp_.path() / "outside", dir / "presets/Extras/link");

  // With no "name" in pack.json the id stands in, and the version is trimmed.
  auto info = read_installed_pack(dir, "p");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "p");
  EXPECT_EQ(info->version, "2.0");
  EXPECT_EQ(info->presets, 3u);  // a.JSON, b.json, the link d.json
  const uint64_t links =
      fs::read_symlink(dir / "presets/d.json").string().size() +
      fs::read_symlink(dir / "presets/Extras/link").string().size();
  // Size covers every file in the pack folder, preset or not: 19 bytes of pack.json, the preset
  // files, notes.txt, both covers, and each link counted by the length of its target path.
  EXPECT_EQ(info->size, 19u + 5 + 1 + 2 + 3 + 4 + 3'000'000 + 3 + links);
  // Numbered folders lose their number and come in number order, ahead of Extras; "shapes" adds
  // nothing beside "01 Shapes".
  EXPECT_EQ(info->categories,
            std::vector<std::string>({"Shapes", "Looks", "Extras"}));
  // cover.png is over the cover size limit, so cover.jpg is used; "anBn" is the three bytes "jpg"
  // in base64.
  EXPECT_EQ(info->cover, "data:image/jpeg;base64,anBn");

  // A "category" in pack.json replaces the folder categories and is trimmed like the version.
  write_file(dir / "pack.json", R"({"category":" Looks "})");
  fs::remove(dir / "cover.jpg");
  fs::remove(dir / "cover.png");
  fs::create_directories(dir / "cover.png");
  info = read_installed_pack(dir, "p");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->categories, std::vector<std::string>({"Looks"}));
  EXPECT_FALSE(info->cover.has_value());
}

TEST_F(PackLibraryTest, SortedByUnicodeLowerCase) {
  add_pack("b1", R"({"name":"beta"})");
  add_pack("b2", R"({"name":"Beta"})");
  add_pack("a", R"({"name":"apple"})");
  add_pack("e1", "{\"name\":\"\xC3\x89mile\"}");  // capital E acute
  add_pack("e2",
           "{\"name\":\"\xC3\xA9"
           "clair\"}");  // small e acute
  auto ids = listed_ids();
  ASSERT_EQ(ids.size(), 5u);
  // Keys are lower-cased names: apple, then both betas, then éclair before émile, since c comes
  // before m.
  EXPECT_EQ(ids[0], "a");
  // Their keys are equal, and the directory listing may give b1 and b2 either way round.
  EXPECT_TRUE((ids[1] == "b1" && ids[2] == "b2") ||
              (ids[1] == "b2" && ids[2] == "b1"));
  EXPECT_EQ(ids[3], "e2");
  EXPECT_EQ(ids[4], "e1");

  // Equal keys keep the listing's order.
  std::vector<PackInfo> packs = {{"x", "Same"}, {"y", "same"}, {"z", "SAME"}};
  sort_packs_by_name(packs);
  EXPECT_EQ(packs[0].id + packs[1].id + packs[2].id, "xyz");
}

TEST_F(PackLibraryTest, LinkedPackFolder) {
  const fs::path real = tmp_.path() / "elsewhere/real";
  write_file(real / "pack.json", "{}");
  write_file(real / "presets/a.json", "{}");
  fs::create_directories(packs_);
  fs::create_symlink(real, packs_ / "linked");
  EXPECT_EQ(listed_ids(), std::vector<std::string>({"linked"}));
  // Deleting removes the link only; the folder it points to keeps its files.
  ASSERT_TRUE(delete_pack("linked"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(packs_ / "linked")));
  EXPECT_TRUE(fs::exists(real / "presets/a.json"));
}

TEST_F(PackLibraryTest, DeletePack) {
  EXPECT_EQ(delete_pack("../x").error(), "\"../x\" is not a pack id");
  EXPECT_EQ(delete_pack("p").error(), "Pack \"p\" is not installed");
  add_pack("p", "{}");
  ASSERT_TRUE(delete_pack("p"));
  EXPECT_FALSE(fs::exists(packs_ / "p"));
  EXPECT_TRUE(fs::is_empty(staging()));

  add_pack("q", "{}");
  fs::remove(staging());
  // With a regular file where .staging belongs, the delete fails before q is moved, so q stays
  // listed.
  write_file(staging(), "");
  auto failed = delete_pack("q");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Can't make " + staging().string() +
                                ": Not a directory (os error 20)");
  EXPECT_EQ(listed_ids(), std::vector<std::string>({"q"}));
}

// As another user, so that folder permissions apply (tests run as root):
// a pack that can't be moved out of the packs folder stays listed; one
// whose files can't all be removed is out of the library, and the delete
// has happened. What is left goes at the next recovery, never back into
// the library.
TEST_F(PackLibraryTest, DeleteFailures) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change user";
  // Opening each folder from packs up to the temporary folder to all lets the unprivileged child
  // reach packs.
  for (fs::path dir = packs_; dir != tmp_.path().parent_path();
       dir = dir.parent_path()) {
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::all);
  }
  add_pack("p", "{}");
  fs::create_directories(staging());
  fs::permissions(staging(), fs::perms::all);
  const auto as_nobody = [] {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
  };
  const auto delete_p = [] {
    auto r = delete_pack("p");
    return r ? std::string("deleted") : r.error();
  };
  // Others may read and enter packs but not write to it, so the child can't move p out.
  fs::permissions(packs_, fs::perms::owner_all | fs::perms::others_read |
                              fs::perms::others_exec);
  EXPECT_EQ(testing::run_in_child(as_nobody, delete_p),
            "Can't remove pack \"p\": Permission denied (os error 13)");
  EXPECT_EQ(listed_ids(), std::vector<std::string>({"p"}));

  fs::permissions(packs_, fs::perms::all);
  fs::permissions(packs_ / "p", fs::perms::all);
  // held.json, created by root under p, is out of the child's reach, yet the delete reports
  // success because p has already left packs.
  write_file(packs_ / "p/presets/root/held.json", "{}");
  EXPECT_EQ(testing::run_in_child(as_nobody, delete_p), "deleted");
  EXPECT_TRUE(listed_ids().empty());
  EXPECT_FALSE(fs::is_empty(staging()));
  // Recovery, running as root here, clears what is left of p without listing it again.
  recover_staging();
  EXPECT_TRUE(listed_ids().empty());
  EXPECT_TRUE(fs::is_empty(staging()));
}

// Folders far deeper than a path can name (1,500 levels of "level/"), and
// than a process may hold descriptors open: the removal needs neither.
TEST_F(PackLibraryTest, DeletesTreesOfAnyDepth) {
  const fs::path dir = add_pack("deep", "{}");
  // Each level is made relative to the descriptor of the level above, because the full path grows
  // to about 9,000 bytes; only one descriptor is kept open at a time.
  int fd = open((dir / "presets").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < 1500; ++level) {
    ASSERT_EQ(mkdirat(fd, "level", 0755), 0) << level;
    const int next = openat(fd, "level", O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(next, 0) << level;
    fd = next;
  }
  const int file = openat(fd, "a.json", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  close(file);
  close(fd);

  const std::string answer = testing::run_in_child(
      [] {
        // The child may hold 64 descriptors, far fewer than the 1,500 levels.
        rlimit limit{64, 64};
        setrlimit(RLIMIT_NOFILE, &limit);
      },
      [] {
        auto r = delete_pack("deep");
        return r ? std::string("deleted") : r.error();
      });
  EXPECT_EQ(answer, "deleted");
  EXPECT_FALSE(fs::exists(packs_ / "deep"));
  EXPECT_TRUE(fs::is_empty(staging()));
}

TEST_F(PackLibraryTest, UniqueSuffixes) {
  const std::string a = unique_suffix();
  const std::string b = unique_suffix();
  EXPECT_NE(a, b);
  // Each suffix starts with the process id and a dash and ends in 00, and two calls in one process
  // still differ.
  EXPECT_TRUE(a.starts_with(std::to_string(getpid()) + "-"));
  EXPECT_TRUE(a.ends_with("00"));
}

// pack.json and the cover are read whole, so only regular files of a
// bounded size are read at all; the rest counts as unreadable.
TEST_F(PackLibraryTest, SmallFilesOnly) {
  const std::string head = R"({"name":"N"})";
  // Spaces keep the JSON valid at exactly kMaxPackJsonBytes, which still lists; one byte more
  // drops the folder.
  add_pack("atlimit", head + std::string(kMaxPackJsonBytes - head.size(), ' '));
  add_pack("over",
           head + std::string(kMaxPackJsonBytes - head.size() + 1, ' '));
  fs::create_directories(packs_ / "zero/presets");
  // A link to /dev/zero and a FIFO are not regular files, so they give no pack; reading /dev/zero
  // whole would break the 64 MiB cap below.
  fs::create_symlink("/dev/zero", packs_ / "zero/pack.json");
  fs::create_directories(packs_ / "fifo/presets");
  ASSERT_EQ(mkfifo((packs_ / "fifo/pack.json").c_str(), 0600), 0);
  const fs::path covers = add_pack("covers", "{}");
  // The FIFO cover.png and the /dev/zero cover.jpg are skipped, so the cover comes from
  // cover.webp.
  ASSERT_EQ(mkfifo((covers / "cover.png").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", covers / "cover.jpg");
  write_file(covers / "cover.webp", "webp");

  const std::string answer = testing::run_with_memory_cap(64 << 20, [&] {
    std::string out;
    for (const auto& p : list_packs()) {
      out += p.id + "=" + p.cover.value_or("-") + ";";
    }
    return out;
  });
  // covers sorts first because its name falls back to its id, and "covers" comes before "n".
  EXPECT_EQ(answer, "covers=data:image/webp;base64,d2VicA==;atlimit=-;");
}

}  // namespace
}  // namespace kv
