// Text that is not UTF-8 in the real window: a store catalog with a Latin-1
// byte in a pack's name, and pack files named in Latin-1 on the command
// line and handed over by a later start. The page shows U+FFFD where the
// bytes are not UTF-8, and everything else works.
#include "core/json_writer.h"
#include "e2e_session.h"
#include "pack_files.h"

namespace kv::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

constexpr char kReplacement[] = "\xEF\xBF\xBD";

class TextTest : public E2eTest {};

TEST_F(TextTest, ACatalogWithALatin1NameIsShown) {
  std::filesystem::create_directories(store_dir());
  // Served as it stands: "Caf\xE9" is Latin-1, not UTF-8.
  std::ofstream(store_dir() / "catalog.json", std::ios::binary)
      << "{\"packs\":[{\"id\":\"cafe\",\"name\":\"Caf\xE9 Looks\","
         "\"version\":\"1.0\",\"description\":\"Cr\xE8me \\u00e9\","
         "\"categories\":[\"\xC9t\xE9\"],\"price\":\"9 \x80\","
         "\"download\":null},"
         "{\"id\":\"plain\",\"name\":\"Plain\",\"download\":null}],"
         "\"storeUrl\":\"\"}";
  ASSERT_TRUE(start());
  ASSERT_TRUE(
      wait_for(card("s:cafe") + " && " + card("s:plain"), "both store packs"));
  shot("latin1-catalog");
  EXPECT_THAT(
      js_text("return " + card("s:cafe") + ".querySelector('.nm').textContent"),
      ::testing::StartsWith(std::string("Caf") + kReplacement + " Looks"));
  EXPECT_THAT(js_text("return " + card("s:cafe") + ".textContent"),
              HasSubstr(std::string("Cr") + kReplacement + "me \xC3\xA9"));
  EXPECT_THAT(js_text("return document.body.textContent"),
              ::testing::Not(HasSubstr("JSON Parse error")));
}

TEST_F(TextTest, PackFilesNamedInLatin1AreInstalled) {
  // "Café" and "Crème" in Latin-1.
  const std::filesystem::path cafe = write_pack(
      files_dir() / "Caf\xE9.kvpack", {.id = "cafe", .name = "Cafe Looks"});
  const std::filesystem::path creme = write_pack(
      files_dir() / "Cr\xE8me.kvpack", {.id = "creme", .name = "Creme Looks"});
  ASSERT_TRUE(start({.args = {cafe.string()}}));
  ASSERT_TRUE(wait_for(card("i:cafe") + " && !document.querySelector("
                                        "'[data-k^=\"q:\"]')",
                       "the command line's pack in the installed list"));
  EXPECT_THAT(tree(packs_dir()), Contains("cafe/pack.json"));

  js("window.kvOpened = [];"
     "__KESTROVA__.event.listen('open-files', e => "
     "  window.kvOpened.push(e.payload)); return 1;");
  EXPECT_EQ(start_again({creme.string()}), 0);
  ASSERT_TRUE(wait_for(card("i:creme"), "the handed-over pack installed"));
  EXPECT_EQ(to_json(js("return window.kvOpened;")),
            "[[" +
                json_quote(files_dir().string() + "/Cr" + kReplacement +
                           "me.kvpack") +
                "]]");

  // A second file shown as "Caf\uFFFD.kvpack" can't be told from the first:
  // its card says so, rather than the file going missing.
  const std::filesystem::path twin = write_pack(files_dir() / "Caf\xE8.kvpack",
                                                {.id = "twin", .name = "Twin"});
  EXPECT_EQ(start_again({twin.string()}), 0);
  ASSERT_TRUE(wait_for(
      card("q:k3") + " && " + card("q:k3") + ".classList.contains('bad')",
      "a red card for the name that can't be read"));
  shot("unreadable-name");
  EXPECT_EQ(js_text("return " + status_of("q:k3")),
            "Can't open " + files_dir().string() + "/Caf" + kReplacement +
                ".kvpack: its name can't be read. Rename the file and add it "
                "again.");
  EXPECT_EQ(
      js_text("return " + card("q:k3") + ".querySelector('.nm').textContent"),
      std::string("Caf") + kReplacement);
}

}  // namespace
}  // namespace kv::testing
