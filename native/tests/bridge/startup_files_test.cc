/*
 * Checks how command-line arguments become the list of pack files for the page. pack_args skips
 * the first argument, which is the program's own path. It keeps, in order, each later argument
 * that is_pack_arg accepts. is_pack_arg wants an existing regular file, possibly reached through a
 * link, whose name ends in ".kvpack" in any ASCII case. StartupFiles gives its list out once.
 */
#include "bridge/startup_files.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace kv {
namespace {

TEST(PackArgs, KeepsExistingPackFilesInOrderWithDuplicates) {
  testing::TempDir dir;
  std::string fire = dir.write("Fire.KVPACK", "x").string();
  std::string notes = dir.write("notes.txt", "x").string();
  std::string folder = (dir.path() / "Folder.kvpack").string();
  std::filesystem::create_directories(folder);
  std::string self = dir.write("self.kvpack", "x").string();
  EXPECT_EQ(pack_args({self, fire, notes, fire, folder}),
            (std::vector<std::string>{fire, fire}));
  EXPECT_TRUE(pack_args({}).empty());
  EXPECT_TRUE(pack_args({self}).empty());
}

// The suffix must end the name: "c.kvpack.zip" fails, and the bare word "kvpack" with no dot
// fails. Other bytes before the suffix do not matter.
TEST(IsPackArg, SuffixAndFileTests) {
  testing::TempDir dir;
  dir.write("a.kvpack", "x");
  dir.write("b.KvPack", "x");
  dir.write("c.kvpack.zip", "x");
  dir.write("kvpack", "x");
  dir.write("\xC3\xA4.kvpack", "x");
  // The Kelvin sign folds to k in Unicode, but only A-Z count here.
  dir.write("x.\xE2\x84\xAAvpack", "x");
  std::filesystem::create_symlink(dir.path() / "a.kvpack",
                                  dir.path() / "l.kvpack");
  // A link to a missing target counts as missing, while l.kvpack, which links to a real pack,
  // passes.
  std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "d.kvpack");
  struct Case {
    std::string name;
    bool pack;
  } cases[] = {
      {"a.kvpack", true},
      {"b.KvPack", true},
      {"c.kvpack.zip", false},
      {"kvpack", false},
      {"missing.kvpack", false},
      {"\xC3\xA4.kvpack", true},
      {"x.\xE2\x84\xAAvpack", false},
      {"l.kvpack", true},
      {"d.kvpack", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_pack_arg((dir.path() / c.name).string()), c.pack) << c.name;
  EXPECT_FALSE(is_pack_arg(".kvpac"));
}

// The first take returns the whole list, duplicates included, and leaves nothing for a second
// take, so the files reach the page only once.
TEST(StartupFiles, HandsOverOnce) {
  StartupFiles files({"a.kvpack", "a.kvpack"});
  EXPECT_EQ(files.take(), (std::vector<std::string>{"a.kvpack", "a.kvpack"}));
  EXPECT_TRUE(files.take().empty());
}

}  // namespace
}  // namespace kv
