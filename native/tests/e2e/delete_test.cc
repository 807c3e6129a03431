// Deleting an installed pack through the page's own confirmation dialog.
#include "e2e_session.h"
#include "pack_files.h"

namespace kv::testing {
namespace {

class DeleteTest : public E2eTest {};

TEST_F(DeleteTest, CancelKeepsThePackAndDeleteRemovesIt) {
  install_pack_folder(packs_dir(), {.id = "aurora", .name = "Aurora Looks"});
  install_pack_folder(packs_dir(), {.id = "ember", .name = "Ember Titles"});
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_for(card("i:aurora") + " && " + card("i:ember"),
                       "the installed packs"));

  click("[data-del=aurora]");
  ASSERT_TRUE(wait_for("document.querySelector('.dlg')", "the dialog"));
  shot("dialog");
  EXPECT_EQ(js_text("return document.querySelector('.dlg-title').textContent"),
            "Delete pack?");
  EXPECT_EQ(js_text("return document.querySelector('.dlg-text').textContent"),
            "Delete \"Aurora Looks\"? Its presets disappear from the Kestrova "
            "panel. You can install it again later.");
  EXPECT_EQ(js_text("return document.querySelector('.dlg-ok').textContent"),
            "Delete");
  click(".dlg-cancel");
  ASSERT_TRUE(
      wait_for("!document.querySelector('.dlg')", "the dialog to close"));
  // Nothing to wait for: the pack must still be there after a reload of
  // the list, which a focus of the window would also do.
  ASSERT_TRUE(wait_for("true", "the page"));
  EXPECT_TRUE(js("return !!" + card("i:aurora")).as_bool());
  EXPECT_TRUE(std::filesystem::exists(packs_dir() / "aurora" / "pack.json"));

  click("[data-del=aurora]");
  ASSERT_TRUE(
      wait_for("document.querySelector('.dlg-ok')", "the dialog again"));
  click(".dlg-ok");
  ASSERT_TRUE(wait_for("!" + card("i:aurora"), "the pack to leave the list"));
  shot("deleted");
  EXPECT_FALSE(std::filesystem::exists(packs_dir() / "aurora"));
  EXPECT_TRUE(std::filesystem::exists(packs_dir() / "ember" / "pack.json"));
  EXPECT_TRUE(js("return !!" + card("i:ember")).as_bool());
  EXPECT_EQ(tree(packs_dir() / ".staging"), std::vector<std::string>{});
}

}  // namespace
}  // namespace kv::testing
