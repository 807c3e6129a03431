#include "shell/win32/single_instance.h"

#include <algorithm>
#include <chrono>

#include "core/win32/wide.h"
#include "core/win32/windows_error.h"
#include "shell/win32/system_error.h"

namespace kv {
namespace {

class HandoverWindow final : public InstanceGuard {
 public:
  HandoverWindow(HANDLE mutex, HandoverHandler handler)
      : mutex_(mutex), handler_(std::move(handler)) {}

  ~HandoverWindow() override {
    if (window_) DestroyWindow(window_);
    if (atom_) UnregisterClassW(MAKEINTATOM(atom_), GetModuleHandleW(nullptr));
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }

  HWND window() const override { return window_; }

  Result<void> create(const InstanceNames& names) {
    HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &HandoverWindow::procedure;
    wc.hInstance = module;
    wc.lpszClassName = names.window_class.c_str();
    atom_ = RegisterClassExW(&wc);
    if (!atom_)
      return Fail("Can't register the hand-over window class: " +
                  last_windows_error_text());
    // A top-level window, not a message-only one: later starts look it up
    // with FindWindowW, which finds top-level windows only. It is never
    // shown, has no size, never takes activation and stays out of the
    // taskbar.
    window_ =
        CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE,
                        names.window_class.c_str(), names.window_title.c_str(),
                        WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, module, this);
    if (!window_)
      return Fail("Can't create the hand-over window: " +
                  last_windows_error_text());
    return {};
  }

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT msg, WPARAM wparam,
                                    LPARAM lparam) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<HandoverWindow*>(
        GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_COPYDATA) {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      if (self && data && data->dwData == kHandoverTag) {
        std::string_view bytes;
        if (data->lpData && data->cbData)
          bytes = {static_cast<const char*>(data->lpData), data->cbData};
        if (self->handler_) self->handler_(parse_handover(bytes));
      }
      return TRUE;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
  }

  HANDLE mutex_;
  HandoverHandler handler_;
  ATOM atom_ = 0;
  HWND window_ = nullptr;
};

// How often a later start looks again for the window of an instance that
// is still starting.
constexpr std::chrono::milliseconds kRetryStep{10};

UINT remaining_ms(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<UINT>(left.count()) : 1;
}

// Sends the hand-over to the running instance's window, waiting at most
// `timeout_ms`.
InstanceCheck hand_over(HWND running, const std::string& text,
                        UINT timeout_ms) {
  DWORD pid = 0;
  GetWindowThreadProcessId(running, &pid);
  if (pid != 0) AllowSetForegroundWindow(pid);
  COPYDATASTRUCT data{};
  data.dwData = kHandoverTag;
  data.cbData = static_cast<DWORD>(text.size());
  data.lpData = const_cast<char*>(text.data());
  DWORD_PTR answer = 0;
  // The answer, a failure and a time-out all count as handed over.
  (void)SendMessageTimeoutW(running, WM_COPYDATA, 0,
                            reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                            timeout_ms, &answer);
  InstanceCheck check;
  check.role = InstanceRole::kHandedOver;
  return check;
}

}  // namespace

InstanceNames instance_names(std::string_view identifier) {
  std::wstring id = widen(identifier);
  return {id + L"-sim", id + L"-sic", id + L"-siw"};
}

Result<InstanceCheck> check_single_instance(const InstanceNames& names,
                                            const std::string& text,
                                            UINT timeout_ms,
                                            HandoverHandler on_handover) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  InstanceCheck check;
  // The instance that made the mutex makes its window a moment later, and
  // lets go of the mutex a moment after its window has gone: until the
  // bound, look for the window again while the mutex exists, and make the
  // mutex when it is gone.
  for (;;) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, names.mutex.c_str());
    DWORD created_error = GetLastError();
    if (!mutex)
      return Fail("Can't create the single-instance mutex: " +
                  windows_error_text(created_error));
    if (created_error != ERROR_ALREADY_EXISTS) {
      auto guard =
          std::make_unique<HandoverWindow>(mutex, std::move(on_handover));
      KV_TRY(guard->create(names));
      check.role = InstanceRole::kRunning;
      check.guard = std::move(guard);
      return check;
    }

    // Another instance made the mutex; this start never owns it.
    CloseHandle(mutex);
    if (HWND running =
            FindWindowW(names.window_class.c_str(), names.window_title.c_str()))
      return hand_over(running, text, remaining_ms(deadline));
    if (Clock::now() >= deadline) return check;  // run on our own
    Sleep(std::min(static_cast<UINT>(kRetryStep.count()),
                   remaining_ms(deadline)));
  }
}

}  // namespace kv
