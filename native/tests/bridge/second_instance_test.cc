#include "bridge/second_instance.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "bridge/events.h"
#include "testing/recording_app.h"
#include "testing/temp_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Runs the test from `dir`, as the running instance's own folder.
class InFolder {
 public:
  explicit InFolder(const fs::path& dir) : before_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~InFolder() { fs::current_path(before_); }

 private:
  fs::path before_;
};

TEST(ResolveLaterArguments, JoinsRelativeArgumentsToTheLaterStartsFolder) {
  testing::TempDir dir;
  const std::string folder = dir.path().string();
  const std::string absolute = (dir.path() / "abs.kvpack").string();
  struct Case {
    std::vector<std::string> arguments;
    std::string folder;
    std::vector<std::string> resolved;
  } cases[] = {
      {{"prog", "Fire.kvpack", absolute, "sub/My|Fades.kvpack"},
       folder,
       {"prog", (dir.path() / "Fire.kvpack").string(), absolute,
        (dir.path() / "sub/My|Fades.kvpack").string()}},
      // Argument 0 is never changed.
      {{"relative/prog"}, folder, {"relative/prog"}},
      // An unknown folder: only what names the same file anywhere stays.
      {{"prog", "Fire.kvpack", absolute}, "", {"prog", absolute}},
      {{"prog", "Fire.kvpack", absolute}, "not/absolute", {"prog", absolute}},
      {{}, folder, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolve_later_arguments(c.arguments, c.folder), c.resolved)
        << c.folder << " " << c.arguments.size();
}

TEST(OnSecondInstance, TestsRelativePathsInTheLaterStartsFolder) {
  testing::TempDir mine, theirs;
  // The same name in both folders: only the later start's file is meant.
  mine.write("Fire.kvpack", "mine");
  mine.write("Only here.kvpack", "mine");
  const std::string fire = theirs.write("Fire.kvpack", "theirs").string();
  const std::string bar = theirs.write("My|Fades.kvpack", "theirs").string();
  InFolder here(mine.path());

  testing::RecordingApp app;
  on_second_instance(
      app, {"prog", "Fire.kvpack", "Only here.kvpack", bar, "notes.txt"},
      theirs.path().string());
  EXPECT_EQ(app.payloads("open-files"),
            std::vector<std::string>{json_string_array({fire, bar})});
  EXPECT_EQ(app.show_main_calls, 1);

  // Without a working folder nothing relative is taken from this one.
  testing::RecordingApp unknown;
  on_second_instance(unknown, {"prog", "Fire.kvpack"}, "");
  EXPECT_TRUE(unknown.payloads("open-files").empty());
  EXPECT_EQ(unknown.show_main_calls, 1);
}

}  // namespace
}  // namespace kv
