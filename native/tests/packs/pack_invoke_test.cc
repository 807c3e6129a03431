// The pack commands end to end through kestrova-invoke.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "packs/zip_fixtures.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

TEST(PackInvokeTest, InspectInstallListDelete) {
  testing::TempDir tmp;
  // Pointing LOCALAPPDATA at the temporary folder keeps every command on a library under
  // tmp/Kestrova, which is where the checks below look for installed files.
  testing::ScopedEnv env("LOCALAPPDATA", tmp.path().c_str());
  const fs::path file = tmp.path() / "Fades.kvpack";
  testing::write_zip(file, {{"Fades/pack.json",
                             R"({"id":"fades","name":"Fades","version":"1"})"},
                            {"Fades/presets/01 In/a.json", "{}"}});
  // inspect_pack and install_pack take the same arguments, and the key comes back in install's
  // progress events.
  const std::string args = R"({"path":")" + file.string() + R"(","key":"k7"})";

  auto inspect = testing::run_invoke({"inspect_pack", args});
  EXPECT_EQ(inspect.exit_code, 0) << inspect.err;
  // The size 45 is the 43 bytes of pack.json plus the 2 of a.json, and the folder "01 In" gives
  // the category "In".
  EXPECT_EQ(inspect.lines().back(),
            R"(resolve {"id":"fades","name":"Fades","version":"1",)"
            R"("categories":["In"],"presets":1,"size":45,"cover":null})");

  auto install = testing::run_invoke({"install_pack", args});
  EXPECT_EQ(install.exit_code, 0) << install.err;
  const auto lines = install.lines();
  ASSERT_GE(lines.size(), 2u);
  // The last progress event comes just before the closing line and reports every byte done.
  EXPECT_EQ(
      lines[lines.size() - 2],
      R"(event pack-progress {"key":"k7","phase":"install","done":45,"total":45})");
  // No pack of this id was installed before, so nothing was replaced.
  EXPECT_TRUE(lines.back().ends_with(R"(,"replaced":null})")) << lines.back();
  EXPECT_TRUE(fs::is_regular_file(tmp.path() /
                                  "Kestrova/packs/fades/presets/01 In/a.json"));

  auto list = testing::run_invoke({"list_packs"});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_TRUE(list.out.starts_with(R"(resolve [{"id":"fades",)")) << list.out;

  auto del = testing::run_invoke({"delete_pack", R"({"id":"fades"})"});
  EXPECT_EQ(del.lines().back(), "resolve null");
  // A second delete of the same id fails with exit code 1 and a reject line instead of resolving.
  auto again = testing::run_invoke({"delete_pack", R"({"id":"fades"})"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.lines().back(),
            R"(reject "Pack \"fades\" is not installed")");
  EXPECT_EQ(testing::run_invoke({"list_packs"}).lines().back(), "resolve []");

  // A folder given as the pack path is refused for not being a regular file.
  auto bad = testing::run_invoke(
      {"inspect_pack", R"({"path":")" + tmp.path().string() + R"("})"});
  EXPECT_EQ(bad.lines().back(),
            R"(reject "Not a pack file: it is not a regular file")");
}

// What a killed installation of an earlier run left (the installed copy
// moved aside, noted for restoring, by a version that worked in
// packs-staging; the new one half unpacked in the work area) is put in
// order as the program starts, before the command runs.
TEST(PackInvokeTest, StartUpRecoversKilledJobs) {
  testing::TempDir tmp;
  testing::ScopedEnv env("LOCALAPPDATA", tmp.path().c_str());
  const fs::path legacy = tmp.path() / "Kestrova/packs-staging";
  const fs::path staging = tmp.path() / "Kestrova/packs/.staging";
  fs::create_directories(legacy / "fades-old-41-100/presets");
  fs::create_directories(staging / "fades-41-200/presets");
  {
    std::ofstream(legacy / "fades-old-41-100/pack.json") << R"({"name":"F"})";
    // The lock beside each moved-aside folder tells recovery what to do with it: restore the old
    // copy under its id, or remove the half-unpacked one.
    std::ofstream(legacy / "fades-old-41-100.lock") << "restore fades";
    std::ofstream(staging / "fades-41-200.lock") << "remove";
  }
  auto list = testing::run_invoke({"list_packs"});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  // The name "F" shows that the old copy from packs-staging came back as fades.
  EXPECT_TRUE(list.out.starts_with(R"(resolve [{"id":"fades","name":"F",)"))
      << list.out;
  // Both the legacy and the current staging areas end up empty.
  EXPECT_TRUE(fs::is_empty(legacy));
  EXPECT_TRUE(fs::is_empty(staging));
}

}  // namespace
}  // namespace kv
