// The data, packs and payload folders and the product's folders, from the
// Windows environment.
#include "bridge/folders.h"

#include <gtest/gtest.h>

#include "bridge/system_folders.h"
#include "core/path_text.h"
#include "product/payload_paths.h"
#include "support/win32_testing.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::utf8;

// One environment setup and its expected result. A nullopt field means the variable is removed for
// the case, and "" means it is set but empty. An empty `expected` means the system's own local
// application-data folder.
struct DataDirCase {
  const char* what;
  std::optional<std::string> local, home, profile;
  std::string expected;
};

class DataDir : public ::testing::TestWithParam<DataDirCase> {};

// All three variables are set or removed in every case, so values left from another case or from
// the real environment cannot decide the result.
TEST_P(DataDir, FollowsTheEnvironment) {
  const DataDirCase& c = GetParam();
  ScopedEnv local("LOCALAPPDATA", c.local);
  ScopedEnv home("HOME", c.home);
  ScopedEnv profile("USERPROFILE", c.profile);
  // "" stands for the system's own local application-data folder.
  std::string expected = c.expected;
  if (expected.empty()) {
    // Only reached for the cases that fall back past all three variables. The system folder is
    // asked for directly, so these cases still get a full expected path.
    std::optional<fs::path> system = system_local_app_data();
    ASSERT_TRUE(system.has_value());
    expected = utf8(*system) + "\\Kestrova";
    EXPECT_EQ(expected.rfind("C:\\users\\", 0), 0u) << expected;
  }
  EXPECT_EQ(utf8(data_dir()), expected) << c.what;
  // The packs folder is always the data folder plus "\packs", whichever variable chose the data
  // folder.
  EXPECT_EQ(utf8(packs_dir()), expected + "\\packs") << c.what;
}

// Order of precedence: LOCALAPPDATA itself, then HOME plus "\AppData\Local", then USERPROFILE plus
// the same. An empty or non-absolute value is passed over. For example, "\home" has a root but no
// drive and "C:Local" has a drive but no root, so both count as relative. In the "C:Local" case
// every value is unusable, so it ends at the system folder. Tests are named by index.
INSTANTIATE_TEST_SUITE_P(
    Windows, DataDir,
    ::testing::Values(
        DataDirCase{"LOCALAPPDATA wins", "C:\\Users\\u1\\AppData\\Local",
                    "D:\\home", "C:\\Users\\u1",
                    "C:\\Users\\u1\\AppData\\Local\\Kestrova"},
        DataDirCase{"a trailing backslash is not doubled",
                    "C:\\Users\\u1\\AppData\\Local\\", std::nullopt,
                    std::nullopt, "C:\\Users\\u1\\AppData\\Local\\Kestrova"},
        DataDirCase{"HOME before USERPROFILE", std::nullopt, "D:\\home",
                    "C:\\Users\\u1", "D:\\home\\AppData\\Local\\Kestrova"},
        DataDirCase{"USERPROFILE last", std::nullopt, std::nullopt,
                    "C:\\Users\\u1", "C:\\Users\\u1\\AppData\\Local\\Kestrova"},
        DataDirCase{"none: the system's folder", std::nullopt, std::nullopt,
                    std::nullopt, ""},
        DataDirCase{"empty LOCALAPPDATA is passed over", "", "D:\\home",
                    "C:\\u", "D:\\home\\AppData\\Local\\Kestrova"},
        DataDirCase{"relative values are passed over", "Local", "\\home",
                    "C:\\u", "C:\\u\\AppData\\Local\\Kestrova"},
        DataDirCase{"a drive without a root is relative", "C:Local", "",
                    "/root", ""},
        DataDirCase{"non-ASCII letters and an apostrophe",
                    "C:\\Users\\Zo\xC3\xAB O'Neil \xE4\xB8\xAD", std::nullopt,
                    std::nullopt,
                    "C:\\Users\\Zo\xC3\xAB O'Neil \xE4\xB8\xAD\\Kestrova"}),
    [](const auto& info) { return std::to_string(info.index); });

// Each block sets only the variables it names, so the third block sees APPDATA from the real
// environment.
TEST(ProductFolders, FromAppDataAndProgramFiles) {
  {
    ScopedEnv appdata("APPDATA", std::string("C:\\Users\\\xC3\xA9\\Roaming"));
    ScopedEnv program_files("ProgramFiles", std::string("D:\\Progs"));
    EXPECT_EQ(utf8(installed_panel_dir()),
              "C:\\Users\\\xC3\xA9\\Roaming\\Adobe\\CEP\\extensions\\Kestrova");
    EXPECT_EQ(utf8(after_effects_parent_dir()), "D:\\Progs\\Adobe");
  }
  {
    // With APPDATA gone the panel path is left relative, while a removed ProgramFiles falls back
    // to "C:\Program Files".
    ScopedEnv appdata("APPDATA", std::nullopt);
    ScopedEnv program_files("ProgramFiles", std::nullopt);
    EXPECT_EQ(utf8(installed_panel_dir()), "Adobe\\CEP\\extensions\\Kestrova");
    EXPECT_EQ(utf8(after_effects_parent_dir()), "C:\\Program Files\\Adobe");
  }
  {
    // An empty ProgramFiles is not treated like a missing one: no default is put in, and the
    // result is the bare relative folder.
    ScopedEnv program_files("ProgramFiles", std::string());
    EXPECT_EQ(utf8(after_effects_parent_dir()), "Adobe");
  }
}

// No ScopedEnv here, so this reads the real process environment.
TEST(ProductFolders, WineGivesTheUsualFolders) {
  // What the program sees under Wine without any test settings.
  const std::string local = utf8(data_dir());
  EXPECT_TRUE(local.ends_with("\\AppData\\Local\\Kestrova")) << local;
  EXPECT_EQ(local.rfind("C:\\users\\", 0), 0u) << local;
  const std::string panel = utf8(installed_panel_dir());
  EXPECT_TRUE(
      panel.ends_with("\\AppData\\Roaming\\Adobe\\CEP\\extensions\\Kestrova"))
      << panel;
  EXPECT_EQ(utf8(after_effects_parent_dir()), "C:\\Program Files\\Adobe");
}

TEST(ExecutableDir, IsTheTestProgramsFolder) {
  // The folder of the running test program, checked by looking for its own executable there.
  std::optional<fs::path> dir = executable_dir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_TRUE(fs::exists(*dir / "kv_win32_tests.exe")) << utf8(*dir);
  // With nothing stored, the payload folder is the executable's folder.
  EXPECT_EQ(payload_dir(), *dir);
  // The install script path is built from the payload folder, so it also lands beside the
  // executable.
  EXPECT_EQ(install_script_path(), *dir / "install.ps1");
}

}  // namespace
}  // namespace kv
