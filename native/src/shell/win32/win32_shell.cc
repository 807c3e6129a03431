// The window shell on Win32 and Microsoft Edge WebView2.
#include <ole2.h>
#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "bridge/folders.h"
#include "core/fault.h"
#include "core/json_writer.h"
#include "core/win32/wide.h"
#include "core/win32/windows_error.h"
#include "shell/bridge_message.h"
#include "shell/page_listeners.h"
#include "shell/page_operation.h"
#include "shell/page_server.h"
#include "shell/shell.h"
#include "shell/win32/com.h"
#include "shell/win32/dpi.h"
#include "shell/win32/front_window.h"
#include "shell/win32/handover.h"
#include "shell/win32/native_dialogs.h"
#include "shell/win32/page_bridge.h"
#include "shell/win32/single_instance.h"
#include "shell/win32/system_error.h"
#include "shell/win32/view_failure.h"
#include "shell/win32/web_view.h"
#include "shell/win32/webview2.h"
#include "shell/win32/window_icon.h"

namespace kv {
namespace {

namespace wv = webview2;

constexpr wchar_t kMainWindowClass[] = L"com.kestrova.manager-main";
constexpr wchar_t kQueueWindowClass[] = L"com.kestrova.manager-queue";
constexpr UINT kRunQueueMessage = WM_APP + 1;

// --- The UI thread's queue
// -----------------------------------------------------

// Runs closures on the UI thread in the order they were posted, from any
// thread. A message-only window carries the wake-ups, so they also arrive
// while a modal loop runs.
class UiQueue {
 public:
  Result<void> open() {
    HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &UiQueue::procedure;
    wc.hInstance = module;
    wc.lpszClassName = kQueueWindowClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      return Fail("Can't register the queue window class: " +
                  last_windows_error_text());
    window_ = CreateWindowExW(0, kQueueWindowClass, L"", 0, 0, 0, 0, 0,
                              HWND_MESSAGE, nullptr, module, this);
    if (!window_)
      return Fail("Can't create the queue window: " +
                  last_windows_error_text());
    return {};
  }

  // False once the queue is closed (the loop has ended).
  bool post(std::function<void()> task) {
    std::lock_guard lock(mu_);
    if (closed_ || !window_) return false;
    tasks_.push_back(std::move(task));
    if (!scheduled_) {
      scheduled_ = PostMessageW(window_, kRunQueueMessage, 0, 0) != 0;
      if (!scheduled_) {
        tasks_.pop_back();
        return false;
      }
    }
    return true;
  }

  void close() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      dropped.swap(tasks_);
    }
  }

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT msg, WPARAM wparam,
                                    LPARAM lparam) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self =
        reinterpret_cast<UiQueue*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == kRunQueueMessage && self) {
      self->run();
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
  }

  void run() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mu_);
      tasks.swap(tasks_);
      scheduled_ = false;
    }
    for (auto& t : tasks) t();
  }

  std::mutex mu_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
  bool closed_ = false;
  HWND window_ = nullptr;
};

// --- Shared state
// --------------------------------------------------------------

// The state shared by the shell, its application handle and the answers
// still in flight. Lives until the process ends.
struct ShellState {
  AppContext context;
  std::string policy;
  DWORD ui_thread = 0;
  UiQueue queue;
  bool dialogs = false;  // the native dialog facility was registered

  HWND window = nullptr;  // the window "main"
  const WindowConfig* config = nullptr;
  HICON icon = nullptr;
  HBRUSH background = nullptr;
  std::shared_ptr<WebView> web_view;  // the window's web view
  ComPtr<wv::ICoreWebView2> view;     // once it exists: the page's channel
  PageListeners listeners;            // of the page in the view

  CommandHandler command_handler;
  WindowEventHandler window_event_handler;
  std::shared_ptr<AppHandle> app;

  // Set when the window or its web view can't be had; run() answers it.
  std::optional<std::string> failure;

  bool on_ui_thread() const { return GetCurrentThreadId() == ui_thread; }
};

// Sends an event to the page's listeners.
void post_event(ShellState& s, const std::string& name,
                const std::string& payload) {
  if (s.view)
    s.view->PostWebMessageAsString(widen(bridge_event(name, payload)).c_str());
}

// An event from the program: sent when the page listens to its name, else
// held for the page's first listener (or dropped), as the listeners say.
void deliver_event(ShellState& s, const std::string& name,
                   const std::string& payload) {
  if (s.listeners.offer(name, payload)) post_event(s, name, payload);
}

void post_answer(ShellState& s, uint64_t id, const std::string& answer) {
  if (s.view)
    s.view->PostWebMessageAsString(widen(bridge_reply(id, answer)).c_str());
}

// --- The application handle --------------------------------------------------

// Runs `job` on a thread of its own and hands its result to `answer`.
template <class T, class Job>
void run_dialog_thread(Job job, std::shared_ptr<std::promise<T>> answer) {
  std::thread([job = std::move(job), answer] {
    answer->set_value(job());
  }).detach();
}

class Win32App final : public AppHandle {
 public:
  explicit Win32App(std::shared_ptr<ShellState> state)
      : state_(std::move(state)) {}

  Result<void> emit(std::string_view name, std::string payload_json) override {
    std::weak_ptr<ShellState> weak = state_;
    bool posted = state_->queue.post(
        [weak, name = std::string(name), payload = std::move(payload_json)] {
          if (auto s = weak.lock()) deliver_event(*s, name, payload);
        });
    if (!posted) return Fail("The window is closed");
    return {};
  }

  std::optional<std::vector<std::filesystem::path>> show_open_dialog(
      const OpenDialogSpec& spec) override {
    using Answer = std::optional<std::vector<std::filesystem::path>>;
    KV_CHECK(!state_->on_ui_thread());
    if (!state_->dialogs) return std::nullopt;
    auto answer = std::make_shared<std::promise<Answer>>();
    auto result = answer->get_future();
    // Started from the UI thread, shown and waited for on a thread of its
    // own, so the window stays live meanwhile.
    if (!state_->queue.post([spec, answer] {
          run_dialog_thread<Answer>([spec] { return run_open_dialog(spec); },
                                    answer);
        }))
      return std::nullopt;
    return result.get();
  }

  MessageAnswer show_message_dialog(const MessageDialogSpec& spec) override {
    KV_CHECK(!state_->on_ui_thread());
    if (!state_->dialogs) return MessageAnswer::kClosed;
    auto answer = std::make_shared<std::promise<MessageAnswer>>();
    auto result = answer->get_future();
    if (!state_->queue.post([spec, answer] {
          run_dialog_thread<MessageAnswer>(
              [spec] { return run_message_dialog(spec); }, answer);
        }))
      return MessageAnswer::kClosed;
    return result.get();
  }

  void show_main_window() override {
    auto raise = [s = state_] {
      // While a dialog of the window is open (the "Error" dialog), the
      // window is disabled: the dialog comes to the front and keeps the
      // keyboard.
      if (s->window) bring_to_front(s->window);
    };
    if (state_->on_ui_thread())
      raise();
    else
      state_->queue.post(raise);
  }

  std::optional<std::filesystem::path> resource_dir() override {
    return executable_dir();
  }

 private:
  std::shared_ptr<ShellState> state_;
};

// --- Command answers ---------------------------------------------------------

// Answers one call of the page; may be resolved from any thread, the answer
// goes back on the UI thread.
class CallResponder final : public Responder {
 public:
  CallResponder(std::shared_ptr<ShellState> state, uint64_t id)
      : state_(std::move(state)), id_(id) {}

  void resolve(std::string json) override { answer(bridge_resolution(json)); }
  void reject(std::string json) override { answer(bridge_rejection(json)); }

 private:
  void answer(std::string text) {
    if (answered_.exchange(true)) return;
    std::weak_ptr<ShellState> weak = state_;
    auto send = [weak, id = id_, text = std::move(text)] {
      if (auto s = weak.lock()) post_answer(*s, id, text);
    };
    if (state_->on_ui_thread())
      send();
    else
      state_->queue.post(std::move(send));  // after the loop: nobody listens
  }

  std::shared_ptr<ShellState> state_;
  uint64_t id_;
  std::atomic<bool> answered_{false};
};

HRESULT on_web_message(const std::shared_ptr<ShellState>& state,
                       wv::ICoreWebView2* sender,
                       wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
  ShellState& s = *state;
  // Only our view, in the window "main", reaches this handler; checked all
  // the same, with the document that sent the call.
  if (!args || !same_object(sender, s.view.get())) return S_OK;
  TaskString source, text;
  args->get_Source(source.out());
  if (FAILED(args->TryGetWebMessageAsString(text.out())))
    return S_OK;  // not a call of our bridge
  std::string message = text.utf8();
  std::optional<BridgeCall> call = split_bridge_call(message);
  if (!call) return S_OK;  // nobody to answer
  PageOrigin origin = message_origin(source.utf8());
  if (origin != PageOrigin::kOwn) {
    post_answer(s, call->id,
                bridge_rejection(json_quote(
                    "Calls are accepted only from the program's own page")));
    return S_OK;
  }
  Result<BridgeMessage> m = parse_bridge_message(call->message);
  if (!m) {
    post_answer(s, call->id, bridge_rejection(json_quote(m.error())));
    return S_OK;
  }
  if (m->kind == BridgeKind::kOperation) {
    if (!s.context.permissions.allows(m->name, "main", origin)) {
      post_answer(s, call->id,
                  bridge_rejection(json_quote(m->name + " not allowed")));
      return S_OK;
    }
    // The answer goes first: the bridge adds its listener when it has it,
    // before the messages that follow on the same channel.
    PageOperationAnswer a = run_page_operation(s.listeners, *m);
    post_answer(s, call->id, a.answer);
    for (const std::string& payload : a.payloads)
      post_event(s, a.event, payload);
    return S_OK;
  }
  CommandCall command{m->name, std::move(m->args),
                      std::make_unique<CallResponder>(state, call->id)};
  bool taken = s.command_handler && s.command_handler(s.app, command);
  if (!taken && command.responder)
    command.responder->reject(command_not_found(m->name));
  return S_OK;
}

// --- The window "main"
// ---------------------------------------------------------

void send_window_event(ShellState& s, WindowEvent event) {
  if (s.window_event_handler && s.app)
    s.window_event_handler(*s.app, "main", event);
}

constexpr DWORD kMainStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kMainExStyle = WS_EX_APPWINDOW;

LRESULT CALLBACK main_procedure(HWND hwnd, UINT msg, WPARAM wparam,
                                LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* s =
      reinterpret_cast<ShellState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!s) return DefWindowProcW(hwnd, msg, wparam, lparam);
  WebView* view = s->web_view.get();
  switch (msg) {
    case WM_GETMINMAXINFO: {
      // The configured minimum is in logical pixels of the window's screen.
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      if (s->config) {
        SIZE min = outer_size_for_dpi(
            s->config->min_width, s->config->min_height,
            static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)),
            static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)),
            window_dpi(hwnd));
        info->ptMinTrackSize = {min.cx, min.cy};
      }
      return 0;
    }
    case WM_DPICHANGED: {
      // Moved to a screen of another scale: the size Windows suggests keeps
      // the window's logical size there.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left,
                   suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (view) {
        view->show(wparam != SIZE_MINIMIZED);
        view->fit();
      }
      return 0;
    case WM_MOVE:
      if (view) view->parent_moved();
      return 0;
    case WM_SETFOCUS:
      if (view) view->focus();
      return 0;
    case WM_ERASEBKGND: {
      // The window's colour until the web view paints over it.
      RECT r{};
      GetClientRect(hwnd, &r);
      FillRect(reinterpret_cast<HDC>(wparam), &r, s->background);
      return 1;
    }
    case WM_DESTROY:
      if (view) view->close();
      s->view.reset();
      s->window = nullptr;
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
}

// Ends the loop through the window "main", or at once when there is none.
void close_main(ShellState& s) {
  if (s.window)
    DestroyWindow(s.window);
  else
    PostQuitMessage(1);
}

// The web view can't be had: the "Error" dialog says why, then the window
// closes and run() fails with the same words. Called from inside the
// runtime's callbacks, where no dialog may run its loop: the dialog waits
// for the UI queue.
void fail_view(const std::shared_ptr<ShellState>& state, ViewFailure failure) {
  ShellState& s = *state;
  if (s.failure) return;
  s.failure = view_failure_message(failure);
  std::weak_ptr<ShellState> weak = state;
  bool posted = s.queue.post([weak, failure = std::move(failure)] {
    auto s = weak.lock();
    if (!s) return;
    run_view_failure_dialog(s->window, failure);
    close_main(*s);
  });
  if (!posted) close_main(s);
}

class Win32Shell final : public Shell {
 public:
  explicit Win32Shell(std::vector<std::string> arguments)
      : arguments_(std::move(arguments)),
        state_(std::make_shared<ShellState>()) {
    // Before any window, and before the context reads the system's icon
    // size: otherwise Windows stretches the whole window, page included,
    // as a bitmap on every screen scaled above 100 %.
    make_process_dpi_aware();
  }

  ~Win32Shell() override {
    state_->queue.close();
    guard_.reset();
  }

  void add_single_instance(SecondInstanceHandler handler) override {
    second_instance_ = std::move(handler);
  }
  void add_dialogs() override { state_->dialogs = true; }
  void set_command_handler(CommandHandler handler) override {
    state_->command_handler = std::move(handler);
  }
  void set_setup_hook(SetupHook hook) override { setup_ = std::move(hook); }
  void set_window_event_handler(WindowEventHandler handler) override {
    state_->window_event_handler = std::move(handler);
  }

  Result<void> build(AppContext context) override {
    ShellState& s = *state_;
    s.context = std::move(context);
    s.policy = page_policy(s.context, {});
    s.ui_thread = GetCurrentThreadId();
    s.app = std::make_shared<Win32App>(state_);

    // The web view needs this thread in a single-threaded apartment; OLE
    // serves the view's own drop handling and clipboard.
    if (HRESULT hr = OleInitialize(nullptr); FAILED(hr))
      return Fail("Can't initialise OLE: " + hresult_text(hr));
    KV_TRY(s.queue.open());
    if (second_instance_) KV_TRY(start_single_instance());

    if (std::optional<RgbaImage> pixels =
            read_icon_pixels(GetModuleHandleW(nullptr), kProgramIconId))
      s.icon = make_icon(*pixels);
    return {};
  }

  Result<void> run() override {
    open_windows();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    state_->queue.close();
    if (state_->failure) return Fail(*state_->failure);
    return {};
  }

 private:
  Result<void> start_single_instance() {
    ShellState& s = *state_;
    std::weak_ptr<ShellState> weak = state_;
    SecondInstanceHandler handler = second_instance_;
    KV_ASSIGN_OR_RETURN(
        InstanceCheck check,
        check_single_instance(instance_names(s.context.identity.identifier),
                              handover_text(current_folder(), arguments_),
                              kHandoverTimeoutMs, [weak, handler](Handover h) {
                                // Called by the hand-over window's procedure:
                                // the UI thread.
                                if (auto s = weak.lock())
                                  handler(s->app, h.arguments, h.working_folder,
                                          nullptr);
                              }));
    if (check.role == InstanceRole::kHandedOver) {
      OleUninitialize();
      std::exit(0);
    }
    guard_ = std::move(check.guard);
    return {};
  }

  void open_windows() {
    ShellState& s = *state_;
    for (const WindowConfig& w : s.context.windows)
      if (w.label == "main") open_main(w);
    if (setup_) (void)setup_(*s.app);
  }

  void open_main(const WindowConfig& config) {
    ShellState& s = *state_;
    s.config = &config;
    HINSTANCE module = GetModuleHandleW(nullptr);
    s.background = CreateSolidBrush(
        RGB(config.background.r, config.background.g, config.background.b));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &main_procedure;
    wc.hInstance = module;
    wc.hIcon = s.icon;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = s.background;
    wc.lpszClassName = kMainWindowClass;
    if (!RegisterClassExW(&wc)) {
      fail_window("Can't register the window class: " +
                  last_windows_error_text());
      return;
    }
    DWORD style = kMainStyle;
    if (!config.resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
    // The configured size is in logical pixels of the screen the window
    // opens on: the primary one.
    HMONITOR monitor = MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO screen{};
    screen.cbSize = sizeof screen;
    if (!GetMonitorInfoW(monitor, &screen))
      SystemParametersInfoW(SPI_GETWORKAREA, 0, &screen.rcWork, 0);
    SIZE outer = outer_size_for_dpi(config.width, config.height, style,
                                    kMainExStyle, monitor_dpi(monitor));
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    if (config.centred) {
      RECT place = centred_in(outer, screen.rcWork);
      x = place.left;
      y = place.top;
    }
    std::wstring title = widen(config.title);
    s.window =
        CreateWindowExW(kMainExStyle, kMainWindowClass, title.c_str(), style, x,
                        y, outer.cx, outer.cy, nullptr, nullptr, module, &s);
    if (!s.window) {
      fail_window("Can't create the window: " + last_windows_error_text());
      return;
    }
    if (s.icon) {
      SendMessageW(s.window, WM_SETICON, ICON_BIG,
                   reinterpret_cast<LPARAM>(s.icon));
      SendMessageW(s.window, WM_SETICON, ICON_SMALL,
                   reinterpret_cast<LPARAM>(s.icon));
    }
    ShowWindow(s.window, SW_SHOWNORMAL);
    UpdateWindow(s.window);

    std::weak_ptr<ShellState> weak = state_;
    WebViewHooks hooks;
    hooks.on_view = [weak](wv::ICoreWebView2* view) {
      if (auto s = weak.lock())
        s->view = ComPtr<wv::ICoreWebView2>::share(view);
    };
    hooks.on_message = [weak](
                           wv::ICoreWebView2* sender,
                           wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
      if (auto s = weak.lock()) return on_web_message(s, sender, args);
      return S_OK;
    };
    // Files dropped on the page become the window's events.
    hooks.on_window_event = [weak](WindowEvent event) {
      if (auto s = weak.lock()) send_window_event(*s, std::move(event));
    };
    hooks.on_new_document = [weak] {
      // A new document has no listeners yet.
      if (auto s = weak.lock()) s->listeners.new_document();
    };
    hooks.on_failure = [weak](ViewFailure failure) {
      if (auto s = weak.lock()) fail_view(s, std::move(failure));
    };
    s.web_view =
        WebView::make(s.window, s.context, config, s.policy, std::move(hooks));
    s.web_view->start();
  }

  // The window can't be had: run() fails with `message`.
  void fail_window(std::string message) {
    ShellState& s = *state_;
    if (s.failure) return;
    s.failure = std::move(message);
    close_main(s);
  }

  std::vector<std::string> arguments_;
  std::shared_ptr<ShellState> state_;
  SecondInstanceHandler second_instance_;
  SetupHook setup_;
  std::unique_ptr<InstanceGuard> guard_;
};

}  // namespace

std::unique_ptr<Shell> make_shell(std::vector<std::string> arguments) {
  return std::make_unique<Win32Shell>(std::move(arguments));
}

}  // namespace kv
