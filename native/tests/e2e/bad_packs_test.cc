// Damaged and hostile pack files: red cards with the native side's
// messages, markup in names shown as text, and nothing written outside the
// data folder.
#include "core/json_writer.h"
#include "e2e_session.h"
#include "pack_files.h"

namespace kv::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

class BadPacksTest : public E2eTest {};

TEST_F(BadPacksTest, ShowRedCardsAndWriteNothingOutsideTheDataFolder) {
  // Not a ZIP archive at all, under a name that holds markup.
  std::filesystem::path broken =
      files_dir() / "<img src=x onerror=alert(1)>.kvpack";
  std::ofstream(broken) << "PK but not really a ZIP archive";
  // A pack id that would name a folder outside the packs folder.
  std::filesystem::path climber =
      write_pack(files_dir() / "Climber.kvpack",
                 {.id = "../../climbed", .name = "Climber"});
  // A good pack that carries entries aimed outside its folder.
  std::string outside = (root() / "outside-absolute.txt").string();
  std::filesystem::path sly = write_pack(
      files_dir() / "Sly.kvpack",
      {.id = "sly",
       .name = "Sly <b>Bold</b>",
       .extra = {{"../../../../outside-up.txt", "escaped"},
                 {"presets/../../../../../outside-nested.txt", "escaped"},
                 {outside, "escaped"}}});
  std::vector<std::string> files_before = tree(files_dir());

  ASSERT_TRUE(
      start({.args = {broken.string(), climber.string(), sly.string()}}));

  ASSERT_TRUE(wait_for(card("q:k1") + ".classList.contains('bad') && " +
                           card("q:k2") + ".classList.contains('bad')",
                       "two red cards"));
  ASSERT_TRUE(wait_for(card("i:sly"), "the good pack in the installed list"));
  shot("red-cards");

  EXPECT_EQ(js_text("return " + status_of("q:k1")),
            "Not a pack file: it is not a ZIP archive");
  EXPECT_EQ(js_text("return " + status_of("q:k2")),
            "The pack id \"../../climbed\" can only use Latin letters, digits, "
            "\".\", \"_\" and \"-\" (pack.json \"id\")");
  EXPECT_TRUE(js("return " + card("q:k1") +
                 ".querySelector('.st')"
                 ".classList.contains('err')")
                  .as_bool());
  // Names are text, never markup.
  EXPECT_EQ(
      js_text("return " + card("q:k1") + ".querySelector('.nm').textContent"),
      "<img src=x onerror=alert(1)>");
  EXPECT_EQ(
      js_text("return " + card("i:sly") + ".querySelector('.nm').textContent"),
      "Sly <b>Bold</b>");
  EXPECT_EQ(
      js("return document.querySelectorAll('#app img[src=x], #app b:not(.n b)')"
         ".length")
          .number_text(),
      "0");
  // The red cards stay; only the good pack was installed.
  EXPECT_TRUE(
      js("return !!" + card("q:k1") + " && !!" + card("q:k2")).as_bool());

  std::vector<std::string> everything = tree(root());
  EXPECT_THAT(everything, Not(Contains(HasSubstr("outside"))));
  EXPECT_THAT(everything, Not(Contains(HasSubstr("climbed"))));
  EXPECT_EQ(tree(files_dir()), files_before);
  EXPECT_FALSE(std::filesystem::exists(outside));
  std::vector<std::string> packs = tree(packs_dir());
  EXPECT_EQ(packs, (std::vector<std::string>{
                       ".staging", "sly", "sly/pack.json", "sly/presets",
                       "sly/presets/Looks", "sly/presets/Looks/Preset 1.ffx",
                       "sly/presets/Looks/Preset 2.ffx"}));
}

}  // namespace
}  // namespace kv::testing
