// Files dragged onto the window by an X drag source, as a file manager
// drags them: through GTK's drop handling, the "drag" and "open-files"
// events, into the page's queue.
#include <cctype>
#include <cstdio>

#include "e2e_session.h"
#include "pack_files.h"
#include "x_client.h"

namespace kv::testing {
namespace {

using ::testing::Contains;

// A file:// address with everything but unreserved characters and "/"
// percent-escaped.
std::string file_uri(const std::filesystem::path& path) {
  std::string out = "file://";
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' ||
        c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

class DropTest : public E2eTest {};

TEST_F(DropTest, DroppedPackFilesAreQueuedAndInstalled) {
  std::filesystem::path nova = write_pack(files_dir() / "Nova Pack.kvpack",
                                          {.id = "nova", .name = "Nova FX"});
  std::filesystem::path notes = files_dir() / "notes.txt";
  std::ofstream(notes) << "notes";
  std::filesystem::create_directories(files_dir() / "Folder.kvpack.d");

  ASSERT_TRUE(start());
  XClient x(x_display());
  ASSERT_TRUE(x.ok());
  XClient::Window window =
      x.find_window("Kestrova Manager", milliseconds(10'000));
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_for("document.querySelector('[data-k=\"e:inst\"]')",
                       "the empty installed list"));

  // A drag that enters and leaves restyles the drop zone and back.
  ASSERT_TRUE(x.drag_enter(window)) << x.error();
  ASSERT_TRUE(
      wait_for("document.getElementById('zone').classList.contains('over')"
               " && document.querySelector('.zone-title').textContent "
               "=== 'Release to add'",
               "the drop zone to light up"));
  shot("dragging");
  ASSERT_TRUE(x.drag_leave());
  ASSERT_TRUE(
      wait_for("!document.getElementById('zone').classList.contains('over')"
               " && document.querySelector('.zone-title').textContent "
               "=== 'Drag packs here'",
               "the drop zone to go back"));

  // Only a text file and a folder: nothing to add, and the page says so.
  ASSERT_TRUE(x.drag_enter(window)) << x.error();
  ASSERT_TRUE(
      x.drop({file_uri(notes), file_uri(files_dir() / "Folder.kvpack.d")}))
      << x.error();
  ASSERT_TRUE(
      wait_for("document.querySelector('.notice') && "
               "document.querySelector('.notice').textContent === "
               "'Only .kvpack pack files can be added.'",
               "the notice"));
  shot("only-text");

  // A pack file among them is queued and installed; the notice goes.
  ASSERT_TRUE(x.drag_enter(window)) << x.error();
  ASSERT_TRUE(x.drop({file_uri(notes), file_uri(nova)})) << x.error();
  ASSERT_TRUE(wait_for(card("q:k1"), "the dropped pack's card"));
  EXPECT_FALSE(js("return !!document.querySelector('.notice')").as_bool());
  EXPECT_FALSE(
      js("return document.getElementById('zone').classList.contains('over')")
          .as_bool());
  ASSERT_TRUE(wait_for(card("i:nova"), "the dropped pack in the list"));
  shot("dropped");
  EXPECT_THAT(tree(packs_dir()), Contains("nova/pack.json"));
  EXPECT_FALSE(js("return !!" + card("q:k2")).as_bool());
}

}  // namespace
}  // namespace kv::testing
