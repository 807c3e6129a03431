// The window's sizes on screens of any scale: the process is DPI aware, so
// Windows draws the page at the screen's own resolution instead of
// stretching a 96-DPI bitmap, and the shell scales the configured sizes
// (logical pixels) itself.
#ifndef KESTROVA_SHELL_WIN32_DPI_H_
#define KESTROVA_SHELL_WIN32_DPI_H_

#include <windows.h>

namespace kv {

// The pixel density of a logical pixel: 100 % scaling.
inline constexpr UINT kLogicalDpi = 96;

enum class DpiAwareness { kPerMonitorV2, kSystem, kNone };

// The system's two ways to declare the process's awareness: the context
// call (nullptr where the system lacks it, before Windows 10 1607) and the
// older system-aware one.
struct DpiAwarenessCalls {
  BOOL(WINAPI* set_context)(HANDLE context) = nullptr;
  BOOL(WINAPI* set_system_aware)() = nullptr;
};

// The system's own calls.
DpiAwarenessCalls system_dpi_awareness_calls();

// Makes the process per-monitor DPI aware (version 2, Windows 10 1703 and
// later); where the context call is missing or refuses version 2, system
// aware. Call at start-up, before the first window. What the process got.
DpiAwareness make_process_dpi_aware(
    const DpiAwarenessCalls& calls = system_dpi_awareness_calls());

// The DPI of `window`, or of the system where the system can't tell per
// window.
UINT window_dpi(HWND window);

// The DPI of `monitor`, or of the system where the system can't tell per
// monitor.
UINT monitor_dpi(HMONITOR monitor);

// `logical` pixels at `dpi`, rounded.
int scale_for_dpi(int logical, UINT dpi);

// The outer size of a window whose client area is `width` by `height`
// logical pixels, with `style` and `ex_style`, on a screen of `dpi`.
SIZE outer_size_for_dpi(int width, int height, DWORD style, DWORD ex_style,
                        UINT dpi);

// A window of `outer` size centred in `work` (a monitor's work area). When
// it is larger, its top-left corner stays inside, so that the title bar can
// still be reached.
RECT centred_in(SIZE outer, const RECT& work);

}  // namespace kv

#endif  // KESTROVA_SHELL_WIN32_DPI_H_
