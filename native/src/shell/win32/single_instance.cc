#include "shell/win32/single_instance.h"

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

}  // namespace

InstanceNames instance_names(std::string_view identifier) {
  std::wstring id = widen(identifier);
  return {id + L"-sim", id + L"-sic", id + L"-siw"};
}

Result<InstanceCheck> check_single_instance(const InstanceNames& names,
                                            const std::string& text,
                                            UINT timeout_ms,
                                            HandoverHandler on_handover) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, names.mutex.c_str());
  DWORD created_error = GetLastError();
  if (!mutex)
    return Fail("Can't create the single-instance mutex: " +
                windows_error_text(created_error));

  InstanceCheck check;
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
  HWND running =
      FindWindowW(names.window_class.c_str(), names.window_title.c_str());
  if (!running) return check;  // still starting, or ending: run on our own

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
  check.role = InstanceRole::kHandedOver;
  return check;
}

}  // namespace kv
