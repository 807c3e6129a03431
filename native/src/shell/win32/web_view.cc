/*
 * Drives the asynchronous set-up of one window's WebView2 view and answers the view's events for
 * the shell. start finds the runtime and asks for an environment; on_environment then asks for a
 * controller, and on_controller keeps it and runs set_up, which configures the view, subscribes
 * its events and registers the bridge script. on_script_added finally navigates to the page. Each
 * runtime callback holds only a weak_ptr to the WebView and also checks closed_, so a view that is
 * destroyed or closed part-way ignores late answers. Every step's failure goes through fail, which
 * reports at most one ViewFailure through the hooks.
 */
#include "shell/win32/web_view.h"

#include <shlwapi.h>

#include <atomic>
#include <filesystem>
#include <new>
#include <system_error>

#include "bridge/folders.h"
#include "core/win32/wide.h"
#include "shell/win32/bridge_script.h"
#include "shell/win32/callback.h"
#include "shell/win32/drag_messages.h"
#include "shell/win32/dropped_files.h"
#include "shell/win32/page_bridge.h"
#include "shell/win32/webview2_runtime.h"

namespace kv {
namespace {

namespace wv = webview2;

// The options the environment is made with: the runtime's own defaults,
// with the version the runtime was found at as the compatible one.
class EnvironmentOptions final : public wv::ICoreWebView2EnvironmentOptions {
 public:
  // Keeps the runtime's version so get_TargetCompatibleBrowserVersion hands it back; the other two
  // strings start empty.
  explicit EnvironmentOptions(std::wstring version)
      : version_(std::move(version)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return query_own<wv::ICoreWebView2EnvironmentOptions>(
        this, wv::kIidEnvironmentOptions, riid, out);
  }
  // The count is a std::atomic, so AddRef and Release stay consistent if the runtime calls them
  // from more than one thread.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The decrement and the read are one atomic step, so two racing Releases can't both see zero;
    // the local copy is returned because the object may already be deleted.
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
    return take(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    return give(language_, value);
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    return take(language_, value);
  }
  HRESULT STDMETHODCALLTYPE
  get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return give(version_, value);
  }
  HRESULT STDMETHODCALLTYPE
  put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return take(version_, value);
  }
  HRESULT STDMETHODCALLTYPE
  get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    // Single sign-on is always reported off, and the put below ignores its argument, so these
    // options never turn it on.
    if (!allow) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return S_OK;
  }

 private:
  // A private destructor means the object can only end through Release reaching zero, not through
  // delete or stack storage from outside.
  ~EnvironmentOptions() = default;
  static HRESULT give(const std::wstring& text, LPWSTR* out) {
    // A null out pointer is refused before anything is allocated.
    if (!out) return E_POINTER;
    *out = task_copy(text);
    // task_copy's result belongs to the caller; a null result is taken as an allocation failure.
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  // Called by the runtime: no exception may reach it.
  static HRESULT take(std::wstring& field, LPCWSTR value) {
    // A null value is stored as the empty string; the assignment may allocate, and std::bad_alloc
    // becomes E_OUTOFMEMORY instead of unwinding into the runtime.
    try {
      field = value ? value : L"";
      return S_OK;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  std::wstring arguments_;
  std::wstring language_;
  std::wstring version_;
  // Starts at 1: the reference start holds from new until it releases it after create_environment.
  std::atomic<ULONG> refs_{1};
};

// Registers `handler` (whose one reference this takes over) with `add`.
template <class Handler, class Add>
HRESULT subscribe(Handler* handler, Add add) {
  // The token would only be needed to remove the handler; dropping it leaves the handler
  // registered for the view's life.
  wv::EventRegistrationToken token{};
  HRESULT hr = add(handler, &token);
  // Released whether add succeeded or not: on success the view holds its own reference; on failure
  // this was the last one and the handler goes.
  handler->Release();
  return hr;
}

// The runtime's data: WEBVIEW2_USER_DATA_FOLDER when set (the runtime's
// documented override), else a folder of the program's data folder.
std::wstring user_data_folder() {
  // 32768 wide characters is the largest value an environment variable can have, terminator
  // included.
  wchar_t buffer[32768];
  DWORD n = GetEnvironmentVariableW(L"WEBVIEW2_USER_DATA_FOLDER", buffer,
                                    std::size(buffer));
  // n is 0 when the variable is unset or empty, and at least the buffer size when the value won't
  // fit, because the call then returns the size it needs; both cases fall back to the program's
  // folder. E.g. an unset variable gives 0, and a 40000-character one gives 40001.
  if (n > 0 && n < std::size(buffer)) return buffer;
  std::filesystem::path dir = data_dir() / "WebView2";
  std::error_code ec;
  // Errors land in ec instead of being thrown; the path is returned either way.
  std::filesystem::create_directories(dir, ec);
  return dir.wstring();
}

// A failure whose code is `hr`, or E_POINTER when the runtime answered
// success without the object.
HRESULT failure_code(HRESULT hr) { return FAILED(hr) ? hr : E_POINTER; }

}  // namespace

std::shared_ptr<WebView> WebView::make(HWND window, const AppContext& context,
                                       const WindowConfig& config,
                                       std::string policy, WebViewHooks hooks) {
  // Built with new because the constructor is private, so a shared_ptr is the only way to hold
  // one, which weak_from_this in the callbacks needs.
  return std::shared_ptr<WebView>(new WebView(
      window, context, config, std::move(policy), std::move(hooks)));
}

WebView::WebView(HWND window, const AppContext& context,
                 const WindowConfig& config, std::string policy,
                 WebViewHooks hooks)
    : window_(window),
      context_(context),
      config_(config),
      policy_(std::move(policy)),
      hooks_(std::move(hooks)) {}

void WebView::start() {
  std::optional<WebView2Runtime> runtime = find_webview2_runtime();
  if (!runtime) {
    // Reported before the data folder is chosen, so this failure carries no folder.
    fail({ViewFailureKind::kMissing,
          "no runtime was found",
          HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
          {}});
    return;
  }
  // Chosen here and kept, so fail can attach it to every later failure.
  data_folder_ = user_data_folder();
  std::weak_ptr<WebView> weak = weak_from_this();
  // Made with one reference, dropped once create_environment has had the chance to take its own.
  auto* options = new EnvironmentOptions(runtime->version);
  auto* created =
      Callback<wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
               HRESULT, wv::ICoreWebView2Environment*>::
          make(wv::kIidEnvironmentCompletedHandler,
               [weak](HRESULT hr, wv::ICoreWebView2Environment* env) {
                 // Returns S_OK even when the WebView is gone, since nothing is left to set up.
                 if (auto self = weak.lock()) self->on_environment(hr, env);
                 return S_OK;
               });
  ViewResult<void> started =
      create_environment(*runtime, data_folder_, options, created);
  // Both references go whatever create_environment did; whatever the runtime still needs it holds
  // itself.
  options->Release();
  created->Release();
  // A failure create_environment returns at once is reported here, before start returns.
  if (!started) fail(std::move(started).error());
}

void WebView::on_environment(HRESULT hr, wv::ICoreWebView2Environment* env) {
  if (closed_) return;
  // failure_code turns a success without an environment into E_POINTER, so the reported code is
  // never a success: hr S_OK with env null gives E_POINTER, hr E_ACCESSDENIED stays
  // E_ACCESSDENIED.
  if (FAILED(hr) || !env) {
    fail(step_failure("the environment can't be made", failure_code(hr)));
    return;
  }
  // Kept because the callback's pointer is only lent for the call, and on_resource_request needs
  // the environment to make responses.
  environment_ = ComPtr<wv::ICoreWebView2Environment>::share(env);
  std::weak_ptr<WebView> weak = weak_from_this();
  auto* created =
      Callback<wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
               HRESULT, wv::ICoreWebView2Controller*>::
          make(wv::kIidControllerCompletedHandler,
               [weak](HRESULT hr, wv::ICoreWebView2Controller* controller) {
                 // When the WebView was destroyed meanwhile, the arriving controller is closed so
                 // no view is left in the window.
                 if (auto self = weak.lock())
                   self->on_controller(hr, controller);
                 else if (controller)
                   controller->Close();
                 return S_OK;
               });
  // The view is made as a child of window_; the controller, or the failure, arrives later through
  // created.
  HRESULT started = env->CreateCoreWebView2Controller(window_, created);
  created->Release();
  if (FAILED(started))
    fail(step_failure("the web view can't be made", started));
}

void WebView::on_controller(HRESULT hr,
                            wv::ICoreWebView2Controller* controller) {
  if (closed_) {
    // The window went while the runtime was making the view: nothing may
    // stay of it.
    if (controller) controller->Close();
    return;
  }
  if (FAILED(hr) || !controller) {
    fail(step_failure("the web view can't be made", failure_code(hr)));
    return;
  }
  controller_ = ComPtr<wv::ICoreWebView2Controller>::share(controller);
  // Any error of set_up goes to fail with the step it names.
  if (ViewResult<void> r = set_up(); !r) fail(std::move(r).error());
}

ViewResult<void> WebView::set_up() {
  // When the controller doesn't answer for Controller2, the default background colour is left
  // unset and set-up goes on.
  if (auto c2 = controller_.query<wv::ICoreWebView2Controller2>(
          wv::kIidController2)) {
    const Rgba& bg = config_.background;
    // Color is alpha first, so an Rgba of r 16, g 32, b 48, a 255 becomes {255, 16, 32, 48}.
    if (HRESULT hr = c2->put_DefaultBackgroundColor({bg.a, bg.r, bg.g, bg.b});
        FAILED(hr))
      return ViewFail("the web view's colour can't be set", hr);
  }
  // The view's own handling of files dropped on it stays on: the bridge
  // script reports the drop, with the dropped files, to the shell.
  fit();
  // A success without a view still fails, with E_POINTER.
  HRESULT hr = controller_->get_CoreWebView2(view_.out());
  if (FAILED(hr) || !view_)
    return ViewFail("the web view has no page", failure_code(hr));
  // on_view runs before settings and events, so the shell holds the view even if a later step
  // fails.
  if (hooks_.on_view) hooks_.on_view(view_.get());
  if (ViewResult<void> r = apply_settings(); !r) return r;
  if (ViewResult<void> r = subscribe_events(); !r) return r;

  // The page loads once the bridge is in place for its first document.
  std::weak_ptr<WebView> weak = weak_from_this();
  // Navigation waits for this callback: navigating before the script is registered could load the
  // first document without the bridge.
  auto* added = Callback<
      wv::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
      HRESULT, LPCWSTR>::make(wv::kIidAddScriptCompletedHandler,
                              [weak](HRESULT hr, LPCWSTR) {
                                if (auto self = weak.lock())
                                  self->on_script_added(hr);
                                return S_OK;
                              });
  hr = view_->AddScriptToExecuteOnDocumentCreated(kBridgeScript, added);
  added->Release();
  // Only a refusal returned at once is reported here; a failure delivered later goes through
  // on_script_added.
  if (FAILED(hr)) return ViewFail("the page's bridge can't be added", hr);
  return {};
}

ViewResult<void> WebView::apply_settings() {
  ComPtr<wv::ICoreWebView2Settings> settings;
  HRESULT hr = view_->get_Settings(settings.out());
  if (FAILED(hr) || !settings)
    return ViewFail("the web view's settings can't be read", failure_code(hr));
  wv::ICoreWebView2Settings* s = settings.get();
  // All six puts run before any result is checked, and the first failure in this order is
  // reported: if scripts succeed and dev tools fail, the dev tools code is the one given.
  const HRESULT results[] = {
      s->put_IsScriptEnabled(TRUE),        s->put_IsWebMessageEnabled(TRUE),
      s->put_IsZoomControlEnabled(FALSE),  s->put_AreDevToolsEnabled(FALSE),
      s->put_AreHostObjectsAllowed(FALSE), s->put_IsStatusBarEnabled(FALSE),
  };
  for (HRESULT r : results)
    if (FAILED(r)) return ViewFail("the web view's settings can't be set", r);
  return {};
}

ViewResult<void> WebView::subscribe_events() {
  wv::ICoreWebView2* view = view_.get();
  std::weak_ptr<WebView> weak = weak_from_this();

  // Without a filter the handler below gets no requests; this one limits them to
  // kPageRequestFilter's URIs in every resource context.
  HRESULT filtered = view->AddWebResourceRequestedFilter(
      widen(kPageRequestFilter).c_str(), wv::kResourceContextAll);
  HRESULT requests = subscribe(
      Callback<wv::ICoreWebView2WebResourceRequestedEventHandler,
               wv::ICoreWebView2*,
               wv::ICoreWebView2WebResourceRequestedEventArgs*>::
          make(wv::kIidWebResourceRequestedEventHandler,
               [weak](wv::ICoreWebView2*,
                      wv::ICoreWebView2WebResourceRequestedEventArgs* args) {
                 if (auto self = weak.lock())
                   return self->on_resource_request(args);
                 return S_OK;
               }),
      [view](auto* h, auto* t) {
        return view->add_WebResourceRequested(h, t);
      });

  HRESULT messages = subscribe(
      Callback<wv::ICoreWebView2WebMessageReceivedEventHandler,
               wv::ICoreWebView2*,
               wv::ICoreWebView2WebMessageReceivedEventArgs*>::
          make(wv::kIidWebMessageReceivedEventHandler,
               [weak](wv::ICoreWebView2* sender,
                      wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
                 if (auto self = weak.lock())
                   return self->on_message(sender, args);
                 return S_OK;
               }),
      [view](auto* h, auto* t) { return view->add_WebMessageReceived(h, t); });

  // The view stays on our origin: links to the store open in the browser
  // through open_url, never in the window.
  auto navigation = [weak](bool top_level) {
    // One factory makes both navigation handlers; top_level marks the top frame's, the only one
    // that reports a new document.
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
               // Any navigation, top frame or subframe, whose URI is_own_page_url rejects is
               // cancelled before it starts.
               if (!is_own_page_url(uri.utf8())) {
                 args->put_Cancel(TRUE);
               } else if (top_level) {
                 auto self = weak.lock();
                 // The hook fires when the navigation starts, and never after close.
                 if (self && !self->closed_ && self->hooks_.on_new_document)
                   self->hooks_.on_new_document();
               }
               return S_OK;
             });
  };
  HRESULT pages = subscribe(navigation(true), [view](auto* h, auto* t) {
    return view->add_NavigationStarting(h, t);
  });
  HRESULT frames = subscribe(navigation(false), [view](auto* h, auto* t) {
    return view->add_FrameNavigationStarting(h, t);
  });

  HRESULT windows = subscribe(
      Callback<wv::ICoreWebView2NewWindowRequestedEventHandler,
               wv::ICoreWebView2*,
               wv::ICoreWebView2NewWindowRequestedEventArgs*>::
          make(wv::kIidNewWindowRequestedEventHandler,
               [](wv::ICoreWebView2*,
                  wv::ICoreWebView2NewWindowRequestedEventArgs* args) {
                 // Handled without a window: none opens.
                 if (args) args->put_Handled(TRUE);
                 return S_OK;
               }),
      [view](auto* h, auto* t) { return view->add_NewWindowRequested(h, t); });

  // Starts as success, so a view without ICoreWebView2_4 passes the check below with no download
  // handling.
  HRESULT downloads = S_OK;
  if (auto view4 = view_.query<wv::ICoreWebView2_4>(wv::kIidWebView4)) {
    wv::ICoreWebView2_4* v4 = view4.get();
    downloads = subscribe(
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

  // Every subscription has been tried by now; the first failure in this list order gives the code,
  // and later ones are not reported.
  for (HRESULT hr :
       {filtered, requests, messages, pages, frames, windows, downloads})
    if (FAILED(hr))
      return ViewFail("the web view's events can't be followed", hr);
  return {};
}

void WebView::on_script_added(HRESULT hr) {
  if (closed_) return;
  if (FAILED(hr)) {
    fail(step_failure("the page's bridge can't be added", hr));
    return;
  }
  // E.g. config_.page "main.html" navigates to kPageOrigin followed by "/main.html".
  std::wstring url = widen(std::string(kPageOrigin) + "/" + config_.page);
  if (HRESULT started = view_->Navigate(url.c_str()); FAILED(started))
    fail(step_failure("the page can't be opened", started));
}

HRESULT WebView::on_message(
    wv::ICoreWebView2* sender,
    wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
  // Messages after close, without args, or whose sender same_object does not match to view_ are
  // dropped with S_OK.
  if (closed_ || !args || !same_object(sender, view_.get())) return S_OK;
  TaskString text;
  // A message that isn't a string fails TryGetWebMessageAsString and goes straight to the hook at
  // the end.
  if (SUCCEEDED(args->TryGetWebMessageAsString(text.out()))) {
    if (std::optional<WindowEventKind> kind = drag_message_kind(text.utf8())) {
      TaskString source;
      args->get_Source(source.out());
      // Only our own page reports drops; its File objects carry the paths.
      if (message_origin(source.utf8()) != PageOrigin::kOwn) return S_OK;
      WindowEvent event{*kind, {}};
      // Only a drop carries paths; other kinds keep an empty list.
      if (*kind == WindowEventKind::kDropped)
        event.paths = posted_file_paths(args);
      if (hooks_.on_window_event) hooks_.on_window_event(std::move(event));
      return S_OK;
    }
  }
  // Strings that are not drag reports, and every non-string message, are handed to the bridge's
  // hook.
  return hooks_.on_message ? hooks_.on_message(sender, args) : S_OK;
}

HRESULT WebView::on_resource_request(
    wv::ICoreWebView2WebResourceRequestedEventArgs* args) {
  // The environment is needed to make a response; without it the request is left to the runtime.
  if (!args || !environment_) return S_OK;
  ComPtr<wv::ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.out())) || !request) return S_OK;
  TaskString uri;
  request->get_Uri(uri.out());
  PageResponse r = answer_page_request(context_, uri.utf8(), policy_);
  // SHCreateMemStream copies the bytes, so the stream outlives r; adopt takes over the reference
  // it returns.
  ComPtr<IStream> body = ComPtr<IStream>::adopt(
      SHCreateMemStream(reinterpret_cast<const BYTE*>(r.body.data()),
                        static_cast<UINT>(r.body.size())));
  ComPtr<wv::ICoreWebView2WebResourceResponse> response;
  // When no response can be made, none is put and S_OK is still returned.
  if (SUCCEEDED(environment_->CreateWebResourceResponse(
          body.get(), r.status, widen(r.reason).c_str(),
          widen(header_lines(r)).c_str(), response.out())) &&
      response)
    args->put_Response(response.get());
  return S_OK;
}

void WebView::fit() {
  // Does nothing before the controller arrives or after close; set_up calls it once the controller
  // is kept.
  if (!controller_ || !window_) return;
  RECT client{};
  GetClientRect(window_, &client);
  // The bounds are the whole client rectangle, in the window's client coordinates.
  controller_->put_Bounds(client);
}

void WebView::show(bool visible) {
  if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
}

void WebView::parent_moved() {
  if (controller_) controller_->NotifyParentWindowPositionChanged();
}

void WebView::focus() {
  // The reason tells the runtime the focus move comes from the program.
  constexpr wv::MoveFocusReason kProgrammatic = 0;
  if (controller_) controller_->MoveFocus(kProgrammatic);
}

void WebView::close() {
  if (closed_) return;
  // Set first, so callbacks arriving while or after Close runs see closed_ and do nothing.
  closed_ = true;
  // Closed before the references go; the resets then drop the view, the controller and the
  // environment in that order.
  if (controller_) controller_->Close();
  view_.reset();
  controller_.reset();
  environment_.reset();
  window_ = nullptr;
}

void WebView::fail(ViewFailure failure) {
  // Only the first failure is reported, and none after close.
  if (failed_ || closed_) return;
  failed_ = true;
  // A failure with its own folder keeps it; others get the folder chosen in start, converted by
  // narrow. A missing runtime is reported before that folder exists, so its folder stays empty.
  if (failure.data_folder.empty() && !data_folder_.empty())
    failure.data_folder = narrow(data_folder_);
  if (hooks_.on_failure) hooks_.on_failure(std::move(failure));
}

}  // namespace kv
