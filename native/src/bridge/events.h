// Events sent to the page outside of command answers.
#ifndef KESTROVA_BRIDGE_EVENTS_H_
#define KESTROVA_BRIDGE_EVENTS_H_

#include <filesystem>
#include <string>
#include <vector>

#include "bridge/app_handle.h"

namespace kv {

// A window event as the shell reports it; only the drag-and-drop kinds
// mean anything to the program.
enum class WindowEventKind {
  kDragEntered,
  kDragOver,
  kDropped,
  kDragLeft,
  kOther
};

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::kOther;
  std::vector<std::filesystem::path> paths;  // for kDragEntered and kDropped
};

// Emits "drag" with true or false.
Result<void> emit_drag(AppHandle& app, bool over);

// Emits "install-log" with `line` as a JSON string; failures are ignored.
void emit_install_log(AppHandle& app, std::string line);

// The window-event handler: "drag" true on enter; "drag" false then
// "open-files" with every dropped path (unfiltered, U+FFFD for bytes that
// are not UTF-8, sent also when empty) on drop; "drag" false on leave.
// Runs on the UI thread; emission failures are ignored.
void on_drag_drop(AppHandle& app, const WindowEvent& event);

// `path` as page text: its bytes with ill-formed UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The JSON array of strings for "open-files" and similar answers.
std::string json_string_array(const std::vector<std::string>& texts);

}  // namespace kv

#endif  // KESTROVA_BRIDGE_EVENTS_H_
