/*
 * Declares the process DPI aware and turns configured logical sizes into device pixels. The newer
 * calls are looked up at run time, and wherever they are missing or give no answer, the system DPI
 * is used instead.
 */
#include "shell/win32/dpi.h"

#include <algorithm>

namespace kv {
namespace {

// Looked up at run time: each arrived in a later Windows 10 than the
// oldest the program runs on, or (GetDpiForMonitor) lives in shcore.dll.
using SetContextFn = BOOL(WINAPI*)(HANDLE context);
using DpiForWindowFn = UINT(WINAPI*)(HWND window);
using AdjustForDpiFn = BOOL(WINAPI*)(RECT* rect, DWORD style, BOOL menu,
                                     DWORD ex_style, UINT dpi);
using DpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR monitor, int type, UINT* x,
                                         UINT* y);

// DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2.
const HANDLE kPerMonitorV2Context =
    reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4));
constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI

template <class Fn>
Fn function(const wchar_t* module, const char* name) {
  // A module that is already loaded is reused and only a missing one is loaded; a missing module
  // or export gives nullptr.
  HMODULE m = GetModuleHandleW(module);
  if (!m) m = LoadLibraryW(module);
  if (!m) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

UINT system_dpi() {
  HDC screen = GetDC(nullptr);
  int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  // Without a screen DC, or with a nonpositive answer, the logical 96 is assumed.
  return dpi > 0 ? static_cast<UINT>(dpi) : kLogicalDpi;
}

}  // namespace

DpiAwarenessCalls system_dpi_awareness_calls() {
  return {
      function<SetContextFn>(L"user32.dll", "SetProcessDpiAwarenessContext"),
      &SetProcessDPIAware};
}

DpiAwareness make_process_dpi_aware(const DpiAwarenessCalls& calls) {
  // Per-monitor version 2 is tried first; the system-aware call runs only when that one is missing
  // or refuses.
  if (calls.set_context && calls.set_context(kPerMonitorV2Context))
    return DpiAwareness::kPerMonitorV2;
  // Windows 10 before 1703 knows no version 2.
  if (calls.set_system_aware && calls.set_system_aware())
    return DpiAwareness::kSystem;
  return DpiAwareness::kNone;
}

UINT window_dpi(HWND window) {
  // Looked up once per process and kept in the static.
  static const auto for_window =
      function<DpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
  // An answer of 0 counts as none and falls through to the system DPI.
  if (for_window && window)
    if (UINT dpi = for_window(window); dpi > 0) return dpi;
  return system_dpi();
}

UINT monitor_dpi(HMONITOR monitor) {
  static const auto for_monitor =
      function<DpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor");
  UINT x = 0, y = 0;
  if (for_monitor && monitor &&
      SUCCEEDED(for_monitor(monitor, kEffectiveDpi, &x, &y)) && x > 0)
    return x;
  return system_dpi();
}

int scale_for_dpi(int logical, UINT dpi) {
  // MulDiv rounds: 800 at 144 DPI gives 1200, and 801 at 120 gives 1001 (from 1001.25).
  return MulDiv(logical, static_cast<int>(dpi), kLogicalDpi);
}

SIZE outer_size_for_dpi(int width, int height, DWORD style, DWORD ex_style,
                        UINT dpi) {
  static const auto adjust =
      function<AdjustForDpiFn>(L"user32.dll", "AdjustWindowRectExForDpi");
  RECT r{0, 0, scale_for_dpi(width, dpi), scale_for_dpi(height, dpi)};
  // The client rect is scaled first and then grown by the frame; the fallback call takes no dpi
  // argument.
  if (!adjust || !adjust(&r, style, FALSE, ex_style, dpi))
    AdjustWindowRectEx(&r, style, FALSE, ex_style);
  return {r.right - r.left, r.bottom - r.top};
}

RECT centred_in(SIZE outer, const RECT& work) {
  LONG x = work.left + (work.right - work.left - outer.cx) / 2;
  LONG y = work.top + (work.bottom - work.top - outer.cy) / 2;
  // For a window 2000 wide in a work area from 0 to 1920, x comes out as -40 and is clamped to 0,
  // so the title bar stays on screen.
  x = std::max(x, work.left);
  y = std::max(y, work.top);
  return {x, y, x + outer.cx, y + outer.cy};
}

}  // namespace kv
