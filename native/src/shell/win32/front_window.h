// Which window takes the keyboard when the program's window is brought to
// the front (by a later start): a dialog the window has open disables it.
#ifndef KESTROVA_SHELL_WIN32_FRONT_WINDOW_H_
#define KESTROVA_SHELL_WIN32_FRONT_WINDOW_H_

#include <windows.h>

namespace kv {

// The popup of `window` that was active last (GetLastActivePopup); when
// there is none but `window` is disabled, the visible, enabled window it
// owns (a dialog that never became active); else `window` itself.
HWND front_window(HWND window);

// Brings front_window(`window`) to the front with the keyboard, restoring
// `window` first when it is minimised. Requests the system refuses are
// ignored.
void bring_to_front(HWND window);

}  // namespace kv

#endif  // KESTROVA_SHELL_WIN32_FRONT_WINDOW_H_
