// The window shell on Win32 and Microsoft Edge WebView2.
#include <ole2.h>
#include <shlwapi.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <system_error>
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
#include "shell/win32/bridge_script.h"
#include "shell/win32/drop_target.h"
#include "shell/win32/handover.h"
#include "shell/win32/native_dialogs.h"
#include "shell/win32/page_bridge.h"
#include "shell/win32/single_instance.h"
#include "shell/win32/system_error.h"
#include "shell/win32/webview2.h"
#include "shell/win32/webview2_runtime.h"
#include "shell/win32/window_icon.h"

namespace kv {
namespace {

namespace wv = webview2;

constexpr wchar_t kMainWindowClass[] = L"com.kestrova.manager-main";
constexpr wchar_t kQueueWindowClass[] = L"com.kestrova.manager-queue";
constexpr UINT kRunQueueMessage = WM_APP + 1;

// What the fatal message says when the window's web view can't be had.
constexpr char kRuntimeMissing[] =
    "The Microsoft Edge WebView2 Runtime is missing; install it from "
    "https://developer.microsoft.com/microsoft-edge/webview2/";

// --- COM helpers -------------------------------------------------------------

// Holds one reference to a COM object.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr& operator=(ComPtr o) {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() { reset(); }
  // Takes a reference the caller already holds.
  static ComPtr adopt(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  // Adds a reference of its own.
  static ComPtr share(T* p) {
    if (p) p->AddRef();
    return adopt(p);
  }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** out() {
    reset();
    return &p_;
  }
  // The same object through another interface, or empty.
  template <class U>
  ComPtr<U> query(const IID& iid) const {
    ComPtr<U> u;
    if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(u.out()));
    return u;
  }

 private:
  T* p_ = nullptr;
};

// A string the web view allocated for us.
class TaskString {
 public:
  ~TaskString() { CoTaskMemFree(p_); }
  LPWSTR* out() { return &p_; }
  std::string utf8() const { return p_ ? narrow(p_) : std::string(); }

 private:
  LPWSTR p_ = nullptr;
};

// One of the web view's completion or event handlers, calling `fn`.
template <class Interface, class... Args>
class Callback final : public Interface {
 public:
  using Fn = std::function<HRESULT(Args...)>;
  static Interface* make(const IID& iid, Fn fn) {
    return new Callback(iid, std::move(fn));
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    return fn_(args...);
  }

 private:
  Callback(const IID& iid, Fn fn) : iid_(iid), fn_(std::move(fn)) {}
  ~Callback() = default;

  IID iid_;
  Fn fn_;
  std::atomic<ULONG> refs_{1};
};

// Registers `handler` (whose one reference this takes over) with `add`.
template <class Handler, class Add>
void subscribe(Handler* handler, Add add) {
  wv::EventRegistrationToken token{};
  add(handler, &token);
  handler->Release();
}

LPWSTR task_copy(const std::wstring& text) {
  size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (p) std::memcpy(p, text.c_str(), bytes);
  return p;
}

// The options the environment is made with: the runtime's own defaults,
// with the version the runtime was found at as the compatible one.
class EnvironmentOptions final : public wv::ICoreWebView2EnvironmentOptions {
 public:
  explicit EnvironmentOptions(std::wstring version)
      : version_(std::move(version)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) ||
        IsEqualIID(riid, wv::kIidEnvironmentOptions)) {
      *out = static_cast<wv::ICoreWebView2EnvironmentOptions*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE
  get_AdditionalBrowserArguments(LPWSTR* value) override {
    return give(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE
  put_AdditionalBrowserArguments(LPCWSTR value) override {
    arguments_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    return give(language_, value);
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return give(version_, value);
  }
  HRESULT STDMETHODCALLTYPE
  put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    version_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return S_OK;
  }

 private:
  ~EnvironmentOptions() = default;
  static HRESULT give(const std::wstring& text, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = task_copy(text);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  std::wstring arguments_;
  std::wstring language_;
  std::wstring version_;
  std::atomic<ULONG> refs_{1};
};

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
  ComPtr<wv::ICoreWebView2Environment> environment;
  ComPtr<wv::ICoreWebView2Controller> controller;
  ComPtr<wv::ICoreWebView2> view;
  PageListeners listeners;  // of the page in the view
  IDropTarget* drop_target = nullptr;

  CommandHandler command_handler;
  WindowEventHandler window_event_handler;
  std::shared_ptr<AppHandle> app;

  // Set when the window's web view can't be had; run() answers it.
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
      if (!s->window) return;
      if (IsIconic(s->window)) ShowWindow(s->window, SW_RESTORE);
      SetForegroundWindow(s->window);
      SetFocus(s->window);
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

bool same_object(IUnknown* a, IUnknown* b) {
  if (!a || !b) return false;
  ComPtr<IUnknown> ia, ib;
  a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ia.out()));
  b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ib.out()));
  return ia && ia.get() == ib.get();
}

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

HRESULT on_resource_request(
    ShellState& s, wv::ICoreWebView2WebResourceRequestedEventArgs* args) {
  if (!args || !s.environment) return S_OK;
  ComPtr<wv::ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.out())) || !request) return S_OK;
  TaskString uri;
  request->get_Uri(uri.out());
  PageResponse r = answer_page_request(s.context, uri.utf8(), s.policy);
  ComPtr<IStream> body = ComPtr<IStream>::adopt(
      SHCreateMemStream(reinterpret_cast<const BYTE*>(r.body.data()),
                        static_cast<UINT>(r.body.size())));
  ComPtr<wv::ICoreWebView2WebResourceResponse> response;
  if (SUCCEEDED(s.environment->CreateWebResourceResponse(
          body.get(), r.status, widen(r.reason).c_str(),
          widen(header_lines(r)).c_str(), response.out())) &&
      response)
    args->put_Response(response.get());
  return S_OK;
}

// --- The window "main"
// ---------------------------------------------------------

void send_window_event(ShellState& s, WindowEvent event) {
  if (s.window_event_handler && s.app)
    s.window_event_handler(*s.app, "main", event);
}

// The outer size of a window whose client area is `width` by `height`.
SIZE outer_size(int width, int height, DWORD style, DWORD ex_style) {
  RECT r{0, 0, width, height};
  AdjustWindowRectEx(&r, style, FALSE, ex_style);
  return {r.right - r.left, r.bottom - r.top};
}

constexpr DWORD kMainStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kMainExStyle = WS_EX_APPWINDOW;

void fit_view(ShellState& s) {
  if (!s.controller || !s.window) return;
  RECT client{};
  GetClientRect(s.window, &client);
  s.controller->put_Bounds(client);
}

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
  switch (msg) {
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      if (s->config) {
        SIZE min = outer_size(s->config->min_width, s->config->min_height,
                              kMainStyle, kMainExStyle);
        info->ptMinTrackSize = {min.cx, min.cy};
      }
      return 0;
    }
    case WM_SIZE:
      if (s->controller) {
        s->controller->put_IsVisible(wparam != SIZE_MINIMIZED);
        fit_view(*s);
      }
      return 0;
    case WM_MOVE:
      if (s->controller) s->controller->NotifyParentWindowPositionChanged();
      return 0;
    case WM_SETFOCUS:
      if (s->controller) s->controller->MoveFocus(0);  // programmatic
      return 0;
    case WM_ERASEBKGND: {
      // The window's colour until the web view paints over it.
      RECT r{};
      GetClientRect(hwnd, &r);
      FillRect(reinterpret_cast<HDC>(wparam), &r, s->background);
      return 1;
    }
    case WM_DESTROY:
      RevokeDragDrop(hwnd);
      if (s->controller) s->controller->Close();
      s->view.reset();
      s->controller.reset();
      s->window = nullptr;
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
}

// Puts our drop target on `window` in place of any other.
void take_drops(HWND window, IDropTarget* target) {
  RevokeDragDrop(window);
  RegisterDragDrop(window, target);
}

class Win32Shell final : public Shell {
 public:
  explicit Win32Shell(std::vector<std::string> arguments)
      : arguments_(std::move(arguments)),
        state_(std::make_shared<ShellState>()) {}

  ~Win32Shell() override {
    state_->queue.close();
    guard_.reset();
    if (state_->drop_target) state_->drop_target->Release();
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

    // The web view and drag and drop need this thread in a single-threaded
    // apartment with OLE.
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
    KV_ASSIGN_OR_RETURN(InstanceCheck check,
                        check_single_instance(
                            instance_names(s.context.identity.identifier),
                            handover_text(current_folder(), arguments_),
                            kHandoverTimeoutMs, [weak, handler](Handover h) {
                              // Called by the hand-over window's procedure: the
                              // UI thread.
                              if (auto s = weak.lock())
                                handler(*s->app, h.arguments, h.working_folder);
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
      fail("Can't register the window class: " + last_windows_error_text(),
           Cause::kWindow);
      return;
    }
    SIZE outer =
        outer_size(config.width, config.height, kMainStyle, kMainExStyle);
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN),
              GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    if (config.centred) {
      x = work.left + (work.right - work.left - outer.cx) / 2;
      y = work.top + (work.bottom - work.top - outer.cy) / 2;
    }
    DWORD style = kMainStyle;
    if (!config.resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
    std::wstring title = widen(config.title);
    s.window =
        CreateWindowExW(kMainExStyle, kMainWindowClass, title.c_str(), style, x,
                        y, outer.cx, outer.cy, nullptr, nullptr, module, &s);
    if (!s.window) {
      fail("Can't create the window: " + last_windows_error_text(),
           Cause::kWindow);
      return;
    }
    if (s.icon) {
      SendMessageW(s.window, WM_SETICON, ICON_BIG,
                   reinterpret_cast<LPARAM>(s.icon));
      SendMessageW(s.window, WM_SETICON, ICON_SMALL,
                   reinterpret_cast<LPARAM>(s.icon));
    }

    // Files dropped on the window become events for the page; the web view
    // must not take the drop itself (it would open the file as a page).
    std::weak_ptr<ShellState> weak = state_;
    s.drop_target = new FileDropTarget([weak](WindowEvent event) {
      if (auto s = weak.lock()) send_window_event(*s, std::move(event));
    });
    take_drops(s.window, s.drop_target);

    ShowWindow(s.window, SW_SHOWNORMAL);
    UpdateWindow(s.window);
    start_web_view();
  }

  // The window or its web view can't be had: when it is the web view's
  // runtime, environment or controller, the "Error" dialog first; then the
  // window closes and run() fails with `message`.
  enum class Cause { kWebView, kWindow };
  void fail(std::string message, Cause cause = Cause::kWebView) {
    ShellState& s = *state_;
    if (s.failure) return;
    s.failure = std::move(message);
    if (cause == Cause::kWebView) run_runtime_missing_dialog(s.window);
    if (s.window)
      DestroyWindow(s.window);
    else
      PostQuitMessage(1);
  }

  void start_web_view() {
    std::optional<WebView2Runtime> runtime = find_webview2_runtime();
    if (!runtime) {
      fail(kRuntimeMissing);
      return;
    }
    std::wstring data = user_data_folder();
    auto* options = new EnvironmentOptions(runtime->version);
    auto* created =
        Callback<wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                 HRESULT, wv::ICoreWebView2Environment*>::
            make(wv::kIidEnvironmentCompletedHandler,
                 [this](HRESULT hr, wv::ICoreWebView2Environment* env) {
                   on_environment(hr, env);
                   return S_OK;
                 });
    Result<void> started = create_environment(*runtime, data, options, created);
    options->Release();
    created->Release();
    if (!started)
      fail(std::string(kRuntimeMissing) + " (" + started.error() + ")");
  }

  // The runtime's data: WEBVIEW2_USER_DATA_FOLDER when set (the runtime's
  // documented override), else a folder of the program's data folder.
  static std::wstring user_data_folder() {
    wchar_t buffer[32768];
    DWORD n = GetEnvironmentVariableW(L"WEBVIEW2_USER_DATA_FOLDER", buffer,
                                      std::size(buffer));
    if (n > 0 && n < std::size(buffer)) return buffer;
    std::filesystem::path dir = data_dir() / "WebView2";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir.wstring();
  }

  void on_environment(HRESULT hr, wv::ICoreWebView2Environment* env) {
    ShellState& s = *state_;
    if (FAILED(hr) || !env) {
      fail(std::string(kRuntimeMissing) +
           " (the environment can't be made: " + hresult_text(hr) + ")");
      return;
    }
    if (!s.window) return;  // closed meanwhile
    s.environment = ComPtr<wv::ICoreWebView2Environment>::share(env);
    auto* created =
        Callback<wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                 HRESULT, wv::ICoreWebView2Controller*>::
            make(wv::kIidControllerCompletedHandler,
                 [this](HRESULT hr, wv::ICoreWebView2Controller* controller) {
                   on_controller(hr, controller);
                   return S_OK;
                 });
    HRESULT started = env->CreateCoreWebView2Controller(s.window, created);
    created->Release();
    if (FAILED(started))
      fail(std::string(kRuntimeMissing) +
           " (the web view can't be made: " + hresult_text(started) + ")");
  }

  void on_controller(HRESULT hr, wv::ICoreWebView2Controller* controller) {
    ShellState& s = *state_;
    if (FAILED(hr) || !controller) {
      fail(std::string(kRuntimeMissing) +
           " (the web view can't be made: " + hresult_text(hr) + ")");
      return;
    }
    if (!s.window) return;
    s.controller = ComPtr<wv::ICoreWebView2Controller>::share(controller);
    if (auto c2 = s.controller.query<wv::ICoreWebView2Controller2>(
            wv::kIidController2)) {
      const Rgba& bg = s.config->background;
      c2->put_DefaultBackgroundColor({bg.a, bg.r, bg.g, bg.b});
    }
    if (auto c4 = s.controller.query<wv::ICoreWebView2Controller4>(
            wv::kIidController4))
      c4->put_AllowExternalDrop(FALSE);
    fit_view(s);
    s.controller->get_CoreWebView2(s.view.out());
    if (!s.view) {
      fail(std::string(kRuntimeMissing) + " (the web view has no page)");
      return;
    }

    ComPtr<wv::ICoreWebView2Settings> settings;
    if (SUCCEEDED(s.view->get_Settings(settings.out())) && settings) {
      settings->put_IsScriptEnabled(TRUE);
      settings->put_IsWebMessageEnabled(TRUE);
      settings->put_IsZoomControlEnabled(FALSE);
      settings->put_AreDevToolsEnabled(FALSE);
      settings->put_AreHostObjectsAllowed(FALSE);
      settings->put_IsStatusBarEnabled(FALSE);
    }
    subscribe_view_events();

    // The web view's own windows (inside ours) would otherwise take drops.
    EnumChildWindows(
        s.window,
        [](HWND child, LPARAM target) -> BOOL {
          take_drops(child, reinterpret_cast<IDropTarget*>(target));
          return TRUE;
        },
        reinterpret_cast<LPARAM>(s.drop_target));

    // The page loads once the bridge is in place for its first document.
    std::weak_ptr<ShellState> weak = state_;
    std::wstring url = widen(std::string(kPageOrigin) + "/" + s.config->page);
    auto* added = Callback<
        wv::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
        HRESULT, LPCWSTR>::make(wv::kIidAddScriptCompletedHandler,
                                [weak, url](HRESULT, LPCWSTR) {
                                  if (auto s = weak.lock())
                                    if (s->view) s->view->Navigate(url.c_str());
                                  return S_OK;
                                });
    s.view->AddScriptToExecuteOnDocumentCreated(kBridgeScript, added);
    added->Release();
  }

  void subscribe_view_events() {
    ShellState& s = *state_;
    wv::ICoreWebView2* view = s.view.get();
    std::weak_ptr<ShellState> weak = state_;

    view->AddWebResourceRequestedFilter(widen(kPageRequestFilter).c_str(),
                                        wv::kResourceContextAll);
    subscribe(
        Callback<wv::ICoreWebView2WebResourceRequestedEventHandler,
                 wv::ICoreWebView2*,
                 wv::ICoreWebView2WebResourceRequestedEventArgs*>::
            make(wv::kIidWebResourceRequestedEventHandler,
                 [weak](wv::ICoreWebView2*,
                        wv::ICoreWebView2WebResourceRequestedEventArgs* args) {
                   if (auto s = weak.lock())
                     return on_resource_request(*s, args);
                   return S_OK;
                 }),
        [view](auto* h, auto* t) {
          return view->add_WebResourceRequested(h, t);
        });

    subscribe(
        Callback<wv::ICoreWebView2WebMessageReceivedEventHandler,
                 wv::ICoreWebView2*,
                 wv::ICoreWebView2WebMessageReceivedEventArgs*>::
            make(wv::kIidWebMessageReceivedEventHandler,
                 [weak](wv::ICoreWebView2* sender,
                        wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
                   if (auto s = weak.lock())
                     return on_web_message(s, sender, args);
                   return S_OK;
                 }),
        [view](auto* h, auto* t) {
          return view->add_WebMessageReceived(h, t);
        });

    // The view stays on our origin: links to the store open in the browser
    // through open_url, never in the window.
    auto navigation = [weak](bool top_level) {
      return Callback<wv::ICoreWebView2NavigationStartingEventHandler,
                      wv::ICoreWebView2*,
                      wv::ICoreWebView2NavigationStartingEventArgs*>::
          make(wv::kIidNavigationStartingEventHandler,
               [weak, top_level](
                   wv::ICoreWebView2*,
                   wv::ICoreWebView2NavigationStartingEventArgs* args) {
                 if (!args) return S_OK;
                 TaskString uri;
                 args->get_Uri(uri.out());
                 if (!is_own_page_url(uri.utf8())) {
                   args->put_Cancel(TRUE);
                 } else if (top_level) {
                   // A new document has no listeners yet.
                   if (auto s = weak.lock()) s->listeners.new_document();
                 }
                 return S_OK;
               });
    };
    subscribe(navigation(true), [view](auto* h, auto* t) {
      return view->add_NavigationStarting(h, t);
    });
    subscribe(navigation(false), [view](auto* h, auto* t) {
      return view->add_FrameNavigationStarting(h, t);
    });

    subscribe(Callback<wv::ICoreWebView2NewWindowRequestedEventHandler,
                       wv::ICoreWebView2*,
                       wv::ICoreWebView2NewWindowRequestedEventArgs*>::
                  make(wv::kIidNewWindowRequestedEventHandler,
                       [](wv::ICoreWebView2*,
                          wv::ICoreWebView2NewWindowRequestedEventArgs* args) {
                         // Handled without a window: none opens.
                         if (args) args->put_Handled(TRUE);
                         return S_OK;
                       }),
              [view](auto* h, auto* t) {
                return view->add_NewWindowRequested(h, t);
              });

    if (auto view4 = s.view.query<wv::ICoreWebView2_4>(wv::kIidWebView4)) {
      wv::ICoreWebView2_4* v4 = view4.get();
      subscribe(
          Callback<wv::ICoreWebView2DownloadStartingEventHandler,
                   wv::ICoreWebView2*,
                   wv::ICoreWebView2DownloadStartingEventArgs*>::
              make(wv::kIidDownloadStartingEventHandler,
                   [](wv::ICoreWebView2*,
                      wv::ICoreWebView2DownloadStartingEventArgs* args) {
                     // Nothing is ever downloaded by the view itself.
                     if (args) {
                       args->put_Cancel(TRUE);
                       args->put_Handled(TRUE);
                     }
                     return S_OK;
                   }),
          [v4](auto* h, auto* t) { return v4->add_DownloadStarting(h, t); });
    }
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
