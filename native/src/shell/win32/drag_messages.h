// The reports of files dragged over the page that the bridge script posts
// (it watches the page's drag events; the view itself takes the drop), as
// the shell's window events.
#ifndef KESTROVA_SHELL_WIN32_DRAG_MESSAGES_H_
#define KESTROVA_SHELL_WIN32_DRAG_MESSAGES_H_

#include <optional>
#include <string_view>

#include "bridge/events.h"

namespace kv {

// What the script posts: files came over the page, left it (or the drag
// was cancelled), or were dropped on it (the dropped File objects travel
// beside this message).
inline constexpr char kDragEnterMessage[] = "drag:enter";
inline constexpr char kDragLeaveMessage[] = "drag:leave";
inline constexpr char kDragDropMessage[] = "drag:drop";

// The window event a message stands for: kDragEntered, kDragLeft or
// kDropped; nullopt for any other text (a bridge call, say).
std::optional<WindowEventKind> drag_message_kind(std::string_view text);

}  // namespace kv

#endif  // KESTROVA_SHELL_WIN32_DRAG_MESSAGES_H_
