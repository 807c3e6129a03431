/*
 * Turns drag-and-drop window events and install log lines into named page events, each payload
 * encoded as JSON text. Emission results are discarded everywhere except emit_drag, which hands
 * its Result back to the caller.
 */
#include "bridge/events.h"

#include "core/json_writer.h"
#include "core/path_text.h"

namespace kv {

Result<void> emit_drag(AppHandle& app, bool over) {
  return app.emit("drag", over ? "true" : "false");
}

void emit_install_log(AppHandle& app, std::string line) {
  (void)app.emit("install-log", json_quote(line));
}

std::string path_text(const std::filesystem::path& path) {
  return path_to_utf8(path);
}

std::string json_string_array(const std::vector<std::string>& texts) {
  JsonWriter w;
  w.begin_array();
  for (const auto& t : texts) w.string(t);
  w.end_array();
  return w.take();
}

void on_drag_drop(AppHandle& app, const WindowEvent& event) {
  switch (event.kind) {
    case WindowEventKind::kDragEntered:
      (void)emit_drag(app, true);
      break;
    // On a drop, "drag" false is sent before "open-files", in that order.
    case WindowEventKind::kDropped: {
      (void)emit_drag(app, false);
      std::vector<std::string> texts;
      texts.reserve(event.paths.size());
      for (const auto& p : event.paths) texts.push_back(path_text(p));
      (void)app.emit("open-files", json_string_array(texts));
      break;
    }
    case WindowEventKind::kDragLeft:
      (void)emit_drag(app, false);
      break;
    // Drag-over and other events emit nothing.
    case WindowEventKind::kDragOver:
    case WindowEventKind::kOther:
      break;
  }
}

}  // namespace kv
