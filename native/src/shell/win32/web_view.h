// The window's web view on WebView2: finding the runtime, making its
// environment, controller and view, setting them up for the page, and the
// view's event handlers (the page's files, navigation, new windows,
// downloads, messages). UI thread only.
#ifndef KESTROVA_SHELL_WIN32_WEB_VIEW_H_
#define KESTROVA_SHELL_WIN32_WEB_VIEW_H_

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "bridge/events.h"
#include "context/context.h"
#include "shell/win32/com.h"
#include "shell/win32/view_failure.h"
#include "shell/win32/webview2.h"

namespace kv {

// What the view tells the shell. Each is called on the UI thread from inside
// one of the runtime's callbacks, so none may block or open a dialog.
struct WebViewHooks {
  // The view exists; messages to the page go through it.
  std::function<void(webview2::ICoreWebView2* view)> on_view;
  // A message of a page that is not one of the bridge script's drag
  // reports: a call of the page's bridge.
  std::function<HRESULT(webview2::ICoreWebView2* sender,
                        webview2::ICoreWebView2WebMessageReceivedEventArgs*)>
      on_message;
  // Files dragged over our own page, as the shell's window event (with the
  // dropped paths, in order, for kDropped).
  std::function<void(WindowEvent event)> on_window_event;
  // A new document of our own page starts loading in the top frame.
  std::function<void()> on_new_document;
  // The set-up failed (once at most); the view stays as it is.
  std::function<void(ViewFailure failure)> on_failure;
};

// The web view filling the client area of one window.
class WebView : public std::enable_shared_from_this<WebView> {
 public:
  // For `window`, showing `config.page` of `context` under `policy`;
  // `context` and `config` outlive the view.
  static std::shared_ptr<WebView> make(HWND window, const AppContext& context,
                                       const WindowConfig& config,
                                       std::string policy, WebViewHooks hooks);

  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // Starts the set-up: finds the runtime and asks it for an environment;
  // the rest follows in the runtime's callbacks from the message loop. A
  // failure is reported through on_failure, possibly before this returns.
  void start();

  // Follow the window: its client area, minimised or not, moved, focused.
  void fit();
  void show(bool visible);
  void parent_moved();
  void focus();

  // The window goes: the controller is closed, and so is one that arrives
  // later. Nothing is reported any more.
  void close();

 private:
  WebView(HWND window, const AppContext& context, const WindowConfig& config,
          std::string policy, WebViewHooks hooks);

  void on_environment(HRESULT hr, webview2::ICoreWebView2Environment* env);
  void on_controller(HRESULT hr, webview2::ICoreWebView2Controller* controller);
  ViewResult<void> set_up();
  ViewResult<void> apply_settings();
  ViewResult<void> subscribe_events();
  void on_script_added(HRESULT hr);
  HRESULT on_message(webview2::ICoreWebView2* sender,
                     webview2::ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_resource_request(
      webview2::ICoreWebView2WebResourceRequestedEventArgs* args);
  void fail(ViewFailure failure);

  HWND window_;
  const AppContext& context_;
  const WindowConfig& config_;
  std::string policy_;
  WebViewHooks hooks_;
  std::wstring data_folder_;
  bool closed_ = false;
  bool failed_ = false;
  ComPtr<webview2::ICoreWebView2Environment> environment_;
  ComPtr<webview2::ICoreWebView2Controller> controller_;
  ComPtr<webview2::ICoreWebView2> view_;
};

}  // namespace kv

#endif  // KESTROVA_SHELL_WIN32_WEB_VIEW_H_
