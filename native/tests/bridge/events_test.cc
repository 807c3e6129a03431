/*
 * Tests the window-event handlers. on_drag_drop turns drag and drop events into "drag" and
 * "open-files" emits, and emit_install_log sends each line as a JSON string.
 */
#include "bridge/events.h"

#include <gtest/gtest.h>

#include "testing/recording_app.h"

namespace kv {
namespace {

using testing::RecordedEvent;

// Drag-over and other events send nothing. A drop sends "drag" false before "open-files", even
// with no paths, and the invalid byte 0xFF is sent as U+FFFD.
TEST(OnDragDrop, SendsTheEventsOfEachKind) {
  struct Case {
    WindowEvent event;
    std::vector<RecordedEvent> sent;
  } cases[] = {
      {{WindowEventKind::kDragEntered, {"/a.kvpack"}}, {{"drag", "true"}}},
      {{WindowEventKind::kDragOver, {}}, {}},
      {{WindowEventKind::kDragLeft, {}}, {{"drag", "false"}}},
      {{WindowEventKind::kOther, {}}, {}},
      {{WindowEventKind::kDropped,
        {"/d/folder", "/d/notes.txt", "/d/b\xFF.kvpack"}},
       {{"drag", "false"},
        {"open-files",
         "[\"/d/folder\",\"/d/notes.txt\",\"/d/b\xEF\xBF\xBD.kvpack\"]"}}},
      {{WindowEventKind::kDropped, {}},
       {{"drag", "false"}, {"open-files", "[]"}}},
  };
  for (const auto& c : cases) {
    // A fresh app for each case keeps events from one case out of the next.
    testing::RecordingApp app;
    on_drag_drop(app, c.event);
    EXPECT_EQ(app.events(), c.sent);
  }
}

TEST(EmitInstallLog, EscapesTheLine) {
  testing::RecordingApp app;
  emit_install_log(app, "");
  emit_install_log(app, "say \"hi\" C:\\x\t");
  // An empty line is sent as "". A quote becomes \", a backslash \\, and a tab \t.
  EXPECT_EQ(app.payloads("install-log"),
            (std::vector<std::string>{"\"\"", R"("say \"hi\" C:\\x\t")"}));
}

}  // namespace
}  // namespace kv
