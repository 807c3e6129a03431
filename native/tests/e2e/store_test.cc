// The store section against the test store server on 127.0.0.1: the
// catalog, a download with its two phases, an update of an older installed
// copy, and a download whose checksum does not match.
#include <algorithm>

#include "core/json_writer.h"
#include "e2e_session.h"
#include "pack_files.h"

namespace kv::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Each test starts with two packs in the store folder: nova at 1.0, carrying 2 MiB (2 << 20 bytes)
// of ballast, and aurora at 2.0.
class StoreTest : public E2eTest {
 protected:
  // SetUp runs before each test body, so both pack files exist before start() brings the program
  // and its store up.
  void SetUp() override {
    // Served slowly enough that the download shows its progress.
    write_pack(store_dir() / "nova.kvpack", {.id = "nova",
                                             .name = "Nova FX",
                                             .version = "1.0",
                                             .ballast = 2 << 20});
    // Version 2.0 is newer than the 1.0 copy that the first test installs, which is what makes its
    // card offer an update.
    write_pack(store_dir() / "aurora.kvpack",
               {.id = "aurora", .name = "Aurora Looks", .version = "2.0"});
  }
};

TEST_F(StoreTest, DownloadsAPackAndUpdatesAnOlderInstalledCopy) {
  // Written straight into the packs folder before the program starts, as the installer would leave
  // it, so the program lists it as installed at 1.0.
  install_pack_folder(
      packs_dir(), {.id = "aurora", .name = "Aurora Looks", .version = "1.0"});
  // The store flags go to the test store server. "--slow" paces the serving so that the download's
  // progress can be caught on the card.
  ASSERT_TRUE(start({.store_flags = {"--slow", "15"}}));

  // Cards are keyed by list: "s:" for the store list, "i:" for the installed list.
  ASSERT_TRUE(wait_for(card("s:nova") + " && " + card("i:aurora"),
                       "the catalog and the installed pack"));
  EXPECT_EQ(js_text("return " + card("s:nova") +
                    ".querySelector('[data-store=nova]').textContent"),
            "Download");
  EXPECT_EQ(js_text("return " + card("i:aurora") +
                    ".querySelector('[data-store=aurora]').textContent"),
            "Update to v2.0");
  // The installed section's header counts aurora's newer catalog version as one pending update.
  EXPECT_THAT(js_text("return document.querySelector('[data-k=\"h:inst\"]')"
                      ".textContent"),
              HasSubstr("1 update"));
  shot("catalog");

  // Recording begins before the click, so that the card's first statuses are among the lines that
  // recorded("s:") gives back later.
  record("s:");
  click("[data-k=\"s:nova\"] [data-store=nova]");
  const std::string downloading =
      status_of("s:nova") + ".startsWith('Downloading')";
  // A fast download may pass the Downloading status before it is seen. The second check takes the
  // photo only if that status is still showing; missing it is no failure.
  if (seen(downloading + " || " + card("i:nova"), milliseconds(30'000)) &&
      js("return " + downloading).as_bool())
    shot("downloading");
  ASSERT_TRUE(wait_for(card("i:nova") + " && !" + card("s:nova"),
                       "the pack to move to the installed list"));
  shot("downloaded");
  std::vector<std::string> lines = recorded("s:");
  // Returns the earliest recorded line holding nova's status starting with `text`, or lines.end()
  // if no line holds it.
  auto first = [&](const std::string& text) {
    return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find("s:nova=" + text) != std::string::npos;
    });
  };
  ASSERT_NE(first("Downloading… "), lines.end());
  ASSERT_NE(first("Installing… "), lines.end())
      << "no install phase on the card";
  // Comparing iterators shows that the first Downloading line came before the first Installing
  // line, so the two phases ran in that order.
  EXPECT_LT(first("Downloading… "), first("Installing… "));
  EXPECT_THAT(tree(packs_dir()), Contains("nova/presets/Ballast.ffx"));

  // The update replaces the older copy.
  click("[data-k=\"i:aurora\"] [data-store=aurora]");
  // An element with class "ok" appears on aurora's card when its update has finished.
  ASSERT_TRUE(wait_for(card("i:aurora") + ".querySelector('.ok')",
                       "the update to finish"));
  shot("updated");
  EXPECT_THAT(read_file(packs_dir() / "aurora" / "pack.json"),
              HasSubstr("\"version\":\"2.0\""));
  EXPECT_THAT(js_text("return " + card("i:aurora") +
                      ".querySelector('.meta').textContent"),
              HasSubstr("2.0"));
  EXPECT_THAT(js_text("return document.querySelector('[data-k=\"h:inst\"]')"
                      ".textContent"),
              Not(HasSubstr("update")));
  // After both installs, no file is left behind in the downloads folder.
  EXPECT_EQ(tree(data_dir() / "downloads"), std::vector<std::string>{});
}

TEST_F(StoreTest, AWrongChecksumShowsItsMessageOnTheCard) {
  // "--wrong-checksum" makes the served pack fail its checksum check, so the download ends with an
  // error and installs nothing.
  ASSERT_TRUE(start({.store_flags = {"--wrong-checksum"}}));
  ASSERT_TRUE(wait_for(card("s:nova"), "the catalog"));
  click("[data-k=\"s:nova\"] [data-store=nova]");
  ASSERT_TRUE(wait_for(card("s:nova") + ".querySelector('.meta.err')",
                       "the download to fail"));
  shot("wrong-checksum");
  // The colour check that follows resolves var(--err) through a temporary span. Computed colours
  // come back as rgb values, not as variable names.
  EXPECT_EQ(js_text("return " + card("s:nova") +
                    ".querySelector('.meta.err').textContent"),
            "The downloaded pack is damaged (its checksum does not match). "
            "Try again.");
  // Red, and offered again.
  EXPECT_EQ(
      js_text("return getComputedStyle(" + card("s:nova") +
              ".querySelector('.meta.err')).color"),
      js_text("const p = document.createElement('span');"
              "p.style.color = 'var(--err)'; document.body.append(p);"
              "const c = getComputedStyle(p).color; p.remove(); return c;"));
  // After the failure, the button offers the download again.
  EXPECT_EQ(js_text("return " + card("s:nova") +
                    ".querySelector('[data-store=nova]').textContent"),
            "Download");
  // Nothing is installed and no damaged file is left in the downloads folder.
  EXPECT_FALSE(std::filesystem::exists(packs_dir() / "nova"));
  EXPECT_EQ(tree(data_dir() / "downloads"), std::vector<std::string>{});
}

}  // namespace
}  // namespace kv::testing
