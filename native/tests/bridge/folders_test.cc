#include "bridge/folders.h"

#include <gtest/gtest.h>

#include "bridge/system_folders.h"
#include "testing/recording_app.h"
#include "testing/temp_dir.h"

namespace kv {
namespace {

using testing::ScopedEnv;

TEST(DataDir, FollowsTheEnvironmentInOrder) {
  // Where the environment names no absolute folder: the home folder of the
  // user's account.
  const std::optional<std::filesystem::path> system = system_local_app_data();
  ASSERT_TRUE(system.has_value());
  EXPECT_TRUE(system->is_absolute());
  const std::string fallback = (*system / "Kestrova").string();
  struct Case {
    const char* local;
    const char* home;
    const char* profile;
    std::string data;
  } cases[] = {
      {"/u1/AppData/Local", "/home/h", "/u/p", "/u1/AppData/Local/Kestrova"},
      {"/u1/Local/", nullptr, nullptr, "/u1/Local/Kestrova"},  // no doubled /
      {nullptr, "/home/h", "/u/p", "/home/h/AppData/Local/Kestrova"},
      {nullptr, nullptr, "/u/p", "/u/p/AppData/Local/Kestrova"},
      {nullptr, nullptr, nullptr, fallback},
      // Empty or relative values count as unset: the data never lands
      // under the folder the program was started from.
      {"", "/home/h", "/u/p", "/home/h/AppData/Local/Kestrova"},
      {"rel/local", "", "/u/p", "/u/p/AppData/Local/Kestrova"},
      {"", "", "", fallback},
      {nullptr, "~", "./p", fallback},
      // Values are used as they stand, spaces and all.
      {"/ sp ", nullptr, nullptr, "/ sp /Kestrova"},
  };
  for (const auto& c : cases) {
    ScopedEnv a("LOCALAPPDATA", c.local), b("HOME", c.home),
        d("USERPROFILE", c.profile);
    EXPECT_EQ(data_dir().string(), c.data) << &c - cases;
    EXPECT_EQ(packs_dir().string(), c.data + "/packs");
  }
}

TEST(ChoosePayloadDir, PrefersPayloadFolderWithInstallScript) {
  testing::TempDir dir;
  testing::RecordingApp app;
  app.resources = dir.path();
  std::filesystem::path exe_dir = executable_dir().value();

  // No payload folder: the executable's folder.
  EXPECT_EQ(choose_payload_dir(app), exe_dir);
  // install.ps1 as a folder doesn't count.
  std::filesystem::create_directories(dir.path() / "payload/install.ps1");
  EXPECT_EQ(choose_payload_dir(app), exe_dir);
  std::filesystem::remove(dir.path() / "payload/install.ps1");
  dir.write("payload/install.ps1", "Write-Output hi");
  EXPECT_EQ(choose_payload_dir(app), dir.path() / "payload");
  // A link to the script is followed.
  testing::TempDir other;
  other.write("payload/real.ps1", "x");
  std::filesystem::create_symlink(other.path() / "payload/real.ps1",
                                  other.path() / "payload/install.ps1");
  app.resources = other.path();
  EXPECT_EQ(choose_payload_dir(app), other.path() / "payload");
  // No resource folder at all.
  app.resources.reset();
  EXPECT_EQ(choose_payload_dir(app), exe_dir);
}

TEST(PayloadCell, FirstStoreWins) {
  EXPECT_TRUE(store_payload_dir("/first"));
  EXPECT_FALSE(store_payload_dir("/second"));
  EXPECT_EQ(payload_dir_cell(), std::filesystem::path("/first"));
}

}  // namespace
}  // namespace kv
