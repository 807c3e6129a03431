// Pack files named on the command line: of the first start (queued,
// inspected, installed one after the other, listed) and of a later start
// (handed to the running window, which comes to the front).
#include <algorithm>
#include <regex>

#include "core/json_writer.h"
#include "e2e_session.h"
#include "pack_files.h"
#include "x_client.h"

namespace kv::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

class StartTest : public E2eTest {};

// Whether a recorded line holds `key` with a status matching `status`.
bool holds(const std::string& line, const std::string& key,
           const std::string& status) {
  return std::regex_search(
      line, std::regex("(^|\\|)" + key + "=" + status + "(\\||$)"));
}

TEST_F(StartTest, InstallsTheFirstStartsPacksOneAfterTheOther) {
  // Large enough (many files, many bytes) that unpacking takes several
  // progress reports.
  std::filesystem::path aurora =
      write_pack(files_dir() / "Aurora.kvpack", {.id = "aurora",
                                                 .name = "Aurora Looks",
                                                 .presets = 600,
                                                 .preset_bytes = 16 << 10,
                                                 .ballast = 16 << 20});
  std::filesystem::path ember = write_pack(files_dir() / "Ember.KVPACK",
                                           {.id = "ember",
                                            .name = "Ember Titles",
                                            .categories = {"Titles", "Text"},
                                            .presets = 600,
                                            .preset_bytes = 16 << 10,
                                            // Several times the first one, so
                                            // that its progress is seen even
                                            // when the page's listener comes
                                            // late on a fast machine.
                                            .ballast = 64 << 20});
  std::filesystem::path notes = files_dir() / "notes.txt";
  std::ofstream(notes) << "not a pack";

  ASSERT_TRUE(start({.args = {aurora.string(), notes.string(), ember.string(),
                              aurora.string()}}));
  record("q:");
  js("window.kvProgress = [];"
     "__KESTROVA__.event.listen('pack-progress', e => "
     "  window.kvProgress.push(e.payload)); return 1;");

  // Passing states are photographed when caught; the recorder below has
  // every one of them.
  const std::string installing =
      status_of("q:k2") + ".startsWith('Installing')";
  const std::string both = status_of("q:k1") + " === 'Installed' && " +
                           status_of("q:k2") + " === 'Installed'";
  const std::string cleared = "!document.querySelector('[data-k^=\"q:\"]')";
  if (seen(installing + " || " + both + " || " + cleared,
           milliseconds(30'000)) &&
      js("return " + installing).as_bool())
    shot("installing");
  if (seen(both + " || " + cleared, milliseconds(30'000)) &&
      js("return " + both).as_bool())
    shot("installed");
  // The clear timer takes the finished cards out; the packs stay listed.
  ASSERT_TRUE(wait_for("!document.querySelector('[data-k^=\"q:\"]') && " +
                           card("i:aurora") + " && " + card("i:ember"),
                       "the queue to clear into the installed list"));
  shot("listed");

  std::vector<std::string> lines = recorded("q:");
  ASSERT_FALSE(lines.empty());
  // Both finished cards stood in the queue together before the timer.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& l) {
    return l == "q:k1=Installed|q:k2=Installed";
  }));
  // Each pack file is queued once: two cards, in command-line order.
  for (const std::string& line : lines) {
    EXPECT_THAT(line, Not(HasSubstr("q:k3"))) << line;
    EXPECT_FALSE(holds(line, "q:k1", "Installing.*") &&
                 holds(line, "q:k2", "Installing.*"))
        << "two installs at once: " << line;
    if (holds(line, "q:k2", "Installing.*")) {
      EXPECT_TRUE(holds(line, "q:k1", "Installed")) << line;
    }
  }
  // The second pack's progress rose on its card, from its events.
  JsonValue progress =
      js("return window.kvProgress.filter(p => p.key === 'k2')"
         ".map(p => [p.phase, p.done, p.total]);");
  ASSERT_TRUE(progress.is_array());
  ASSERT_GE(progress.items().size(), 2u) << to_json(progress);
  uint64_t last = 0, total = 0;
  for (const JsonValue& p : progress.items()) {
    EXPECT_EQ(text_of(p.items()[0]), "install");
    uint64_t done = std::stoull(p.items()[1].number_text());
    total = std::stoull(p.items()[2].number_text());
    EXPECT_GT(done, last);
    last = done;
  }
  EXPECT_EQ(last, total);
  uint64_t first = std::stoull(progress.items()[0].items()[1].number_text());
  std::string shown =
      "q:k2=Installing… " + std::to_string(first * 100 / total) + "%";
  EXPECT_TRUE(std::any_of(
      lines.begin(), lines.end(),
      [&](const auto& l) { return l.find(shown) != std::string::npos; }))
      << "no " << shown;

  EXPECT_EQ(js_text("return " + card("i:aurora") +
                    ".querySelector('.nm').textContent"),
            "Aurora Looks");
  EXPECT_THAT(js_text("return document.querySelector('[data-k=\"h:inst\"]')"
                      ".textContent"),
              HasSubstr("Installed packs · 2"));
  std::vector<std::string> packs = tree(packs_dir());
  EXPECT_THAT(packs, Contains("aurora/pack.json"));
  EXPECT_THAT(packs, Contains("aurora/presets/Ballast.ffx"));
  EXPECT_THAT(packs, Contains("ember/presets/Titles/Preset 1.ffx"));
  EXPECT_THAT(packs, Not(Contains(HasSubstr("notes"))));
  EXPECT_EQ(tree(packs_dir() / ".staging"), std::vector<std::string>{});
}

TEST_F(StartTest, ALaterStartHandsOverAndBringsTheWindowToTheFront) {
  ASSERT_TRUE(start());
  XClient x(x_display());
  ASSERT_TRUE(x.ok());
  XClient::Window window =
      x.find_window("Kestrova Manager", milliseconds(10'000));
  ASSERT_NE(window, 0u);
  // Every first answer in, so that nothing but the later start could change
  // the page from here on.
  ASSERT_TRUE(wait_for(
      "document.querySelector('[data-k=\"e:inst\"]') && S.product !== null && "
      "(S.catalog !== null || S.catalogError !== '') && !S.catalogLoading",
      "the empty installed list and the page's first answers"));
  std::string before =
      js_text("return document.getElementById('app').innerText");

  // Without pack files: the window comes to the front, nothing else moves.
  XClient::Window cover = x.cover(window);
  ASSERT_TRUE(x.above(cover, window));
  EXPECT_EQ(x.focus_toplevel(), cover);
  EXPECT_EQ(start_again({}), 0);
  ASSERT_TRUE(wait_for("true", "the page"));  // the page still answers
  auto deadline = std::chrono::steady_clock::now() + milliseconds(10'000);
  while (!(x.above(window, cover) && x.focus_toplevel() == window) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(20));
  EXPECT_TRUE(x.above(window, cover));
  EXPECT_EQ(x.focus_toplevel(), window);
  EXPECT_EQ(js_text("return document.getElementById('app').innerText"), before);
  EXPECT_FALSE(std::filesystem::exists(packs_dir()));

  // With a pack file: handed over and installed in the running window.
  std::filesystem::path nova = write_pack(files_dir() / "Nova.kvpack",
                                          {.id = "nova", .name = "Nova FX"});
  cover = x.cover(window);
  ASSERT_TRUE(x.above(cover, window));
  EXPECT_EQ(
      start_again({nova.string(), (files_dir() / "missing.kvpack").string()}),
      0);
  ASSERT_TRUE(wait_for(card("i:nova"), "the handed-over pack in the list"));
  shot("handed-over");
  EXPECT_TRUE(x.above(window, cover));
  EXPECT_EQ(x.focus_toplevel(), window);
  EXPECT_THAT(tree(packs_dir()), Contains("nova/pack.json"));
  // Only the existing pack file was queued.
  EXPECT_EQ(js("return document.querySelectorAll('[data-k^=\"q:\"]').length")
                .number_text(),
            "0");
}

}  // namespace
}  // namespace kv::testing
