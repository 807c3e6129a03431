// Pack files whose names are not UTF-8 (a Latin-1 "Café.kvpack"): the page
// sees them with U+FFFD and hands that text back, and the program finds
// the file again from it, or says that the name can't be read.
#include "bridge/shown_path.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bridge/events.h"
#include "bridge/startup_files.h"
#include "core/json_writer.h"
#include "testing/hand_over.h"
#include "testing/recording_app.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

constexpr char kLatin1Name[] = "Caf\xE9.kvpack";         // é in Latin-1
constexpr char kShownName[] = "Caf\xEF\xBF\xBD.kvpack";  // as the page shows it

std::string unreadable(const std::string& shown) {
  return "Can't open " + shown +
         ": its name can't be read. Rename the file and add it again.";
}

// A pack file with pack.json {"id": id} and one preset.
void write_pack(const fs::path& path, const std::string& id) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr);
  const std::string pack_json =
      "{\"id\":\"" + id + "\",\"name\":\"Caf\\u00e9\"}";
  const std::pair<const char*, std::string> entries[] = {
      {"pack.json", pack_json}, {"presets/Looks/a.json", "{}"}};
  for (const auto& [name, bytes] : entries) {
    zip_source_t* source =
        zip_source_buffer(z, bytes.data(), bytes.size(), /*freep=*/0);
    ASSERT_GE(zip_file_add(z, name, source, ZIP_FL_ENC_UTF_8), 0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

TEST(FindShownPath, FindsTheFileBehindItsShownName) {
  testing::TempDir dir;
  const fs::path latin1 = dir.write(kLatin1Name, "x");
  const fs::path nested =
      dir.write(std::string("Dossier \xE9t\xE9/") + kLatin1Name, "x");
  const fs::path plain = dir.write("plain.kvpack", "x");
  // Two names shown alike, in a folder of their own.
  dir.write("twins/Caf\xE9.kvpack", "x");
  dir.write("twins/Caf\xE8.kvpack", "x");
  // A name that really holds U+FFFD is a name like any other.
  const fs::path real = dir.write("real/Caf\xEF\xBF\xBD.kvpack", "x");
  const std::string base = dir.path().string() + "/";

  struct Case {
    const char* what;
    std::string text;
    std::string found;  // or the message
    bool fails = false;
  } cases[] = {
      {"a text without U+FFFD", base + "plain.kvpack", plain.string()},
      {"a missing file without U+FFFD", base + "gone.kvpack",
       base + "gone.kvpack"},
      {"a Latin-1 file name", base + kShownName, latin1.string()},
      {"a Latin-1 folder and file",
       base + "Dossier \xEF\xBF\xBDt\xEF\xBF\xBD/" + kShownName,
       nested.string()},
      {"a shown name that matches nothing", base + "Gon\xEF\xBF\xBD.kvpack",
       base + "Gon\xEF\xBF\xBD.kvpack"},
      {"a name that is U+FFFD itself", base + "real/" + kShownName,
       real.string()},
      {"two names shown alike", base + "twins/" + kShownName,
       unreadable(base + "twins/" + kShownName), true},
  };
  for (const Case& c : cases) {
    Result<std::string> found = find_shown_path(c.text);
    if (c.fails) {
      ASSERT_FALSE(found) << c.what;
      EXPECT_EQ(found.error(), c.found) << c.what;
    } else {
      ASSERT_TRUE(found) << c.what << ": " << found.error();
      EXPECT_EQ(*found, c.found) << c.what;
    }
  }
}

// The first start's arguments are the bytes as they are; a later start's
// arrive as text with U+FFFD. Both end up in the page as that text, and
// none is dropped, not even one whose file can't be told from another.
TEST(PackArgs, NamesThatAreNotUtf8ReachThePageAsText) {
  testing::TempDir dir;
  dir.write(kLatin1Name, "x");
  dir.write("twins/Caf\xE9.kvpack", "x");
  dir.write("twins/Caf\xE8.kvpack", "x");
  const std::string base = dir.path().string() + "/";
  const std::string shown = base + kShownName;
  const std::string twins = base + "twins/" + kShownName;

  EXPECT_EQ(pack_args({"prog", base + kLatin1Name}),
            std::vector<std::string>{shown});
  EXPECT_EQ(pack_args({"prog", shown, twins, base + "Gon\xEF\xBF\xBD.kvpack"}),
            (std::vector<std::string>{shown, twins}));

  auto app = std::make_shared<testing::RecordingApp>();
  testing::hand_over(app, {"prog", kShownName}, dir.path().string());
  EXPECT_EQ(app->payloads("open-files"),
            std::vector<std::string>{json_string_array({shown})});
}

// The whole road as the page takes it, through kestrova-invoke: the start's
// pack file comes as text with U+FFFD, and that text inspects and installs
// the file.
TEST(KestrovaInvoke, APackFileNamedInLatin1IsInspectedAndInstalled) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "in" / kLatin1Name;
  fs::create_directories(file.parent_path());
  write_pack(file, "cafe");
  testing::ScopedEnv local("LOCALAPPDATA", (dir.path() / "local").c_str());
  const std::string shown = (dir.path() / "in").string() + "/" + kShownName;
  const std::string args = "{\"path\":" + json_quote(shown) + "}";

  testing::ProgramRun start =
      testing::run_invoke({"--argv", file.string(), "startup_files"});
  EXPECT_EQ(start.lines(),
            std::vector<std::string>{"resolve [" + json_quote(shown) + "]"});

  testing::ProgramRun inspect = testing::run_invoke({"inspect_pack", args});
  ASSERT_EQ(inspect.exit_code, 0) << inspect.out << inspect.err;
  EXPECT_EQ(
      inspect.out.rfind("resolve {\"id\":\"cafe\",\"name\":\"Caf\xC3\xA9\"", 0),
      0u)
      << inspect.out;

  testing::ProgramRun install = testing::run_invoke(
      {"install_pack", "{\"path\":" + json_quote(shown) + ",\"key\":\"k1\"}"});
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
  EXPECT_TRUE(
      fs::is_regular_file(dir.path() / "local/Kestrova/packs/cafe/pack.json"));

  // Two files shown alike: the card gets a message, never silence.
  write_pack(dir.path() / "in" / "Caf\xE8.kvpack", "other");
  testing::ProgramRun twins = testing::run_invoke({"inspect_pack", args});
  EXPECT_EQ(twins.exit_code, 1);
  EXPECT_EQ(twins.lines(), std::vector<std::string>{
                               "reject " + json_quote(unreadable(shown))});
}

}  // namespace
}  // namespace kv
