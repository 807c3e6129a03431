/*
 * Maps the bridge script's exact drag texts to window event kinds; any other text, such as a
 * bridge call, gives nullopt.
 */
#include "shell/win32/drag_messages.h"

namespace kv {

std::optional<WindowEventKind> drag_message_kind(std::string_view text) {
  if (text == kDragEnterMessage) return WindowEventKind::kDragEntered;
  if (text == kDragLeaveMessage) return WindowEventKind::kDragLeft;
  if (text == kDragDropMessage) return WindowEventKind::kDropped;
  return std::nullopt;
}

}  // namespace kv
