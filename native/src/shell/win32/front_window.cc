/*
 * Picks the window that should take the keyboard when the program's window is raised, and raises
 * it. It tries the last active popup first, then the window itself when it is enabled, then the
 * first visible, enabled window it owns on its thread.
 */
#include "shell/win32/front_window.h"

namespace kv {

HWND front_window(HWND window) {
  HWND popup = GetLastActivePopup(window);
  if (popup && popup != window) return popup;
  if (IsWindowEnabled(window)) return window;
  struct Search {
    HWND owner;
    HWND found = nullptr;
  } search{window};
  EnumThreadWindows(
      GetWindowThreadProcessId(window, nullptr),
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        if (GetWindow(w, GW_OWNER) != s->owner || !IsWindowVisible(w) ||
            !IsWindowEnabled(w))
          return TRUE;
        s->found = w;
        // Returning FALSE stops the enumeration at the first match; with no match `window` is
        // returned although it is disabled.
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found ? search.found : window;
}

void bring_to_front(HWND window) {
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  HWND front = front_window(window);
  SetForegroundWindow(front);
  // A dialog puts the keyboard on its own control when it is activated.
  if (front == window) SetFocus(window);
}

}  // namespace kv
