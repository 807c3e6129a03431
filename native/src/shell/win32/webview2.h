// The WebView2 COM interfaces the window shell talks to, declared from
// their published definitions: each interface whole, every method in its
// published vtable order (inherited interfaces first, unused slots
// included), with its published interface identifier. A missing or
// misplaced slot would call the wrong method, so nothing here is trimmed.
//
// Types that only appear in slots the shell never calls are declared
// incomplete (pointers to them are all the vtable needs). Enumerations are
// 32-bit, as the definitions declare them.
#ifndef KESTROVA_SHELL_WIN32_WEBVIEW2_H_
#define KESTROVA_SHELL_WIN32_WEBVIEW2_H_

#include <objidl.h>
#include <unknwn.h>
#include <windows.h>

#include <cstdint>

namespace kv::webview2 {

// The handle of one event subscription.
struct EventRegistrationToken {
  // The value an add_ call hands back, which the matching remove_ call would take; subscribe in
  // web_view.cc lets it go, so its handlers stay registered while the view lives.
  int64_t value;
};

// Opaque in the slots the shell leaves alone.
using ResourceContext = int32_t;  // COREWEBVIEW2_WEB_RESOURCE_CONTEXT
using CapturePreviewFormat = int32_t;
using MoveFocusReason = int32_t;
using BoundsMode = int32_t;
using HostResourceAccessKind = int32_t;

// Passed to AddWebResourceRequestedFilter so the page filter covers requests of every resource
// kind.
inline constexpr ResourceContext kResourceContextAll = 0;

// COREWEBVIEW2_COLOR: alpha first.
struct Color {
  // The field order is the layout the runtime reads and the order web_view.cc fills by position;
  // swapping two fields would swap those channels. An opaque dark grey is {255, 32, 32, 32}.
  BYTE A;
  BYTE R;
  BYTE G;
  BYTE B;
};

// Each is defined further down with its full vtable; declared here because the interfaces refer to
// one another.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2DownloadStartingEventArgs;

// Never called by the shell: only their pointers appear below.
struct ICoreWebView2ContentLoadingEventHandler;
// Incomplete declarations keep these slots' parameter types right without their vtables, which
// nothing here calls.
struct ICoreWebView2SourceChangedEventHandler;
struct ICoreWebView2HistoryChangedEventHandler;
struct ICoreWebView2NavigationCompletedEventHandler;
struct ICoreWebView2ScriptDialogOpeningEventHandler;
struct ICoreWebView2PermissionRequestedEventHandler;
struct ICoreWebView2ProcessFailedEventHandler;
struct ICoreWebView2ExecuteScriptCompletedHandler;
struct ICoreWebView2CapturePreviewCompletedHandler;
struct ICoreWebView2CallDevToolsProtocolMethodCompletedHandler;
struct ICoreWebView2DevToolsProtocolEventReceiver;
struct ICoreWebView2DocumentTitleChangedEventHandler;
struct ICoreWebView2ContainsFullScreenElementChangedEventHandler;
struct ICoreWebView2WindowCloseRequestedEventHandler;
struct ICoreWebView2WebResourceResponseReceivedEventHandler;
struct ICoreWebView2DOMContentLoadedEventHandler;
struct ICoreWebView2CookieManager;
struct ICoreWebView2TrySuspendCompletedHandler;
struct ICoreWebView2FrameCreatedEventHandler;
struct ICoreWebView2ZoomFactorChangedEventHandler;
struct ICoreWebView2MoveFocusRequestedEventHandler;
struct ICoreWebView2FocusChangedEventHandler;
struct ICoreWebView2AcceleratorKeyPressedEventHandler;
struct ICoreWebView2RasterizationScaleChangedEventHandler;
struct ICoreWebView2NewBrowserVersionAvailableEventHandler;
struct ICoreWebView2HttpRequestHeaders;
struct ICoreWebView2HttpResponseHeaders;
struct ICoreWebView2Deferral;
struct ICoreWebView2WindowFeatures;
struct ICoreWebView2DownloadOperation;

// {4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d}
inline constexpr IID kIidEnvironmentCompletedHandler = {
    0x4e8a3389,
    0xc9d8,
    0x4bd2,
    {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
// The shell implements this one through Callback in web_view.cc; the runtime calls Invoke with the
// environment or a failure code, and the code there treats a success without an environment as a
// failure too.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler
    : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE
  Invoke(HRESULT error_code, ICoreWebView2Environment* environment) = 0;
};

// {6c4819f3-c9b7-4260-8127-c9f5bde7f68c}
inline constexpr IID kIidControllerCompletedHandler = {
    0x6c4819f3,
    0xc9b7,
    0x4260,
    {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
// Same shape as the environment's handler; the controller arrives here, and web_view.cc closes it
// when the WebView is gone or closed.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler
    : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE
  Invoke(HRESULT error_code, ICoreWebView2Controller* controller) = 0;
};

// {b99369f3-9b11-47b5-bc6f-8e7895fcea17}
inline constexpr IID kIidAddScriptCompletedHandler = {
    0xb99369f3,
    0x9b11,
    0x47b5,
    {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
// id names the registered script for RemoveScriptToExecuteOnDocumentCreated; web_view.cc ignores
// it and decides on error_code alone whether to navigate.
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler
    : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code, LPCWSTR id) = 0;
};

// {9adbe429-f36d-432b-9ddc-f8881fbd76e3}
inline constexpr IID kIidNavigationStartingEventHandler = {
    0x9adbe429,
    0xf36d,
    0x432b,
    {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
// One handler type serves both add_NavigationStarting and add_FrameNavigationStarting, which is
// why web_view.cc builds both from one factory.
struct ICoreWebView2NavigationStartingEventHandler : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE
  Invoke(ICoreWebView2* sender,
         ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

// {d4c185fe-c81c-4989-97af-2d3fa7ab5651}
inline constexpr IID kIidNewWindowRequestedEventHandler = {
    0xd4c185fe,
    0xc81c,
    0x4989,
    {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
// The handler decides through its args whether and where a new window opens; web_view.cc marks it
// handled without giving one.
struct ICoreWebView2NewWindowRequestedEventHandler : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE
  Invoke(ICoreWebView2* sender,
         ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

// {57213f19-00e6-49fa-8e07-898ea01ecbd2}
inline constexpr IID kIidWebMessageReceivedEventHandler = {
    0x57213f19,
    0x00e6,
    0x49fa,
    {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
// Raised for messages the page posts; the args carry the text, its source and, through the second
// args interface, any posted objects.
struct ICoreWebView2WebMessageReceivedEventHandler : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE
  Invoke(ICoreWebView2* sender,
         ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

// {ab00b74c-15f1-4646-80e8-e76341d25d71}
inline constexpr IID kIidWebResourceRequestedEventHandler = {
    0xab00b74c,
    0x15f1,
    0x4646,
    {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
// Raised only for URIs that match a filter added with AddWebResourceRequestedFilter; the handler
// may answer through the args.
struct ICoreWebView2WebResourceRequestedEventHandler : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE
  Invoke(ICoreWebView2* sender,
         ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

// {efedc989-c396-41ca-83f7-07f845a55724}
inline constexpr IID kIidDownloadStartingEventHandler = {
    0xefedc989,
    0xc396,
    0x41ca,
    {0x83, 0xf7, 0x07, 0xf8, 0x45, 0xa5, 0x57, 0x24}};
// Subscribed only through ICoreWebView2_4's add_DownloadStarting.
struct ICoreWebView2DownloadStartingEventHandler : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(
      ICoreWebView2* sender, ICoreWebView2DownloadStartingEventArgs* args) = 0;
};

// {2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5}
inline constexpr IID kIidEnvironmentOptions = {
    0x2fde08a8,
    0x1e9a,
    0x4766,
    {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
// Implemented by the shell and handed to the runtime when the environment is
// made. Strings it returns are allocated with CoTaskMemAlloc.
struct ICoreWebView2EnvironmentOptions : public IUnknown {
  // The slots come in get/put pairs in this order; EnvironmentOptions in web_view.cc overrides
  // each, and the runtime reads the options through these slots when it makes the environment.
  virtual HRESULT STDMETHODCALLTYPE
  get_AdditionalBrowserArguments(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  put_AdditionalBrowserArguments(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;
  // The version the runtime checks compatibility against; web_view.cc gives the found runtime's
  // own version.
  virtual HRESULT STDMETHODCALLTYPE
  get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;
  // The shell's implementation always reports FALSE, and its put ignores the value.
  virtual HRESULT STDMETHODCALLTYPE
  get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;
};

// {b96d755e-0319-4e92-a296-23436f46a1fc}
inline constexpr IID kIidEnvironment = {
    0xb96d755e,
    0x0319,
    0x4e92,
    {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
// Only IUnknown's three slots lie before these five.
struct ICoreWebView2Environment : public IUnknown {
  // Asynchronous: the controller or the failure arrives through handler's Invoke, and
  // parent_window becomes the view's parent.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent_window,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  // Makes a response from a stream, a status, a reason phrase and all headers as one string;
  // on_resource_request passes header_lines' text as that string.
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(
      IStream* content, int status_code, LPCWSTR reason_phrase, LPCWSTR headers,
      ICoreWebView2WebResourceResponse** response) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  get_BrowserVersionString(LPWSTR* version_info) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
      ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
      EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_NewBrowserVersionAvailable(EventRegistrationToken token) = 0;
};

// {4d00c0d1-9434-4eb6-8078-8697a560334f}
inline constexpr IID kIidController = {
    0x4d00c0d1,
    0x9434,
    0x4eb6,
    {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
// The host-side object that places the view in its parent window: visibility, bounds, focus and
// closing all go through it.
struct ICoreWebView2Controller : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* is_visible) = 0;
  // show in web_view.cc maps its bool to TRUE or FALSE here.
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL is_visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
  // The RECT is taken by value; fit gives the parent's whole client rectangle.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom_factor) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom_factor) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* handler,
                        EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_ZoomFactorChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds,
                                                           double zoom) = 0;
  // The reason is a plain 32-bit value; focus in web_view.cc passes 0 under the name
  // kProgrammatic.
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* handler,
                         EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_MoveFocusRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  add_GotFocus(ICoreWebView2FocusChangedEventHandler* handler,
               EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_GotFocus(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  add_LostFocus(ICoreWebView2FocusChangedEventHandler* handler,
                EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_LostFocus(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
      ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
      EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) = 0;
  // Called by parent_moved in web_view.cc when the parent window moves.
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  // After Close the controller and its view stop working; web_view.cc calls it on close and on a
  // controller that arrives after close.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // The one way from a controller to its view; the caller owns the reference that comes with it.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) = 0;
};

// {c979903e-d4ca-4228-92eb-47ee3fa96eab}
inline constexpr IID kIidController2 = {
    0xc979903e,
    0xd4ca,
    0x4228,
    {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
// Extends the controller, so its two slots follow all of ICoreWebView2Controller's; reached by
// QueryInterface with kIidController2, and set_up skips the colour when that fails.
struct ICoreWebView2Controller2 : public ICoreWebView2Controller {
  virtual HRESULT STDMETHODCALLTYPE
  get_DefaultBackgroundColor(Color* color) = 0;
  // Takes the colour by value, alpha first.
  virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color color) = 0;
};

// {f9614724-5d2b-41dc-aef7-73d62b51543b}
inline constexpr IID kIidController3 = {
    0xf9614724,
    0x5d2b,
    0x41dc,
    {0xae, 0xf7, 0x73, 0xd6, 0x2b, 0x51, 0x54, 0x3b}};
// Inherits Controller2, so these slots come after both earlier controller interfaces'.
struct ICoreWebView2Controller3 : public ICoreWebView2Controller2 {
  virtual HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* scale) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_RasterizationScale(double scale) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  get_ShouldDetectMonitorScaleChanges(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  put_ShouldDetectMonitorScaleChanges(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_RasterizationScaleChanged(
      ICoreWebView2RasterizationScaleChangedEventHandler* handler,
      EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_RasterizationScaleChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BoundsMode(BoundsMode* mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_BoundsMode(BoundsMode mode) = 0;
};

// {97d418d5-a426-4e49-a151-e1a10f327d9e}
inline constexpr IID kIidController4 = {
    0x97d418d5,
    0xa426,
    0x4e49,
    {0xa1, 0x51, 0xe1, 0xa1, 0x0f, 0x32, 0x7d, 0x9e}};
// Extends Controller3; AllowExternalDrop's two slots follow all the earlier controller slots.
struct ICoreWebView2Controller4 : public ICoreWebView2Controller3 {
  virtual HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL value) = 0;
};

// {76eceacb-0462-4d94-ac83-423a6793775e}
inline constexpr IID kIidWebView = {
    0x76eceacb,
    0x0462,
    0x4d94,
    {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
// The view itself; web_view.cc reaches it through get_CoreWebView2 and uses its settings,
// navigation, script, message and resource slots.
struct ICoreWebView2 : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE
  get_Settings(ICoreWebView2Settings** settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  // Starts a navigation asynchronously; the returned code only says whether it could begin, and
  // the navigation-starting handlers still see it.
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;
  // The handler added here sees top-frame navigations; subframe ones go to
  // add_FrameNavigationStarting.
  virtual HRESULT STDMETHODCALLTYPE
  add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                         EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_NavigationStarting(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                     EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_ContentLoading(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  add_SourceChanged(ICoreWebView2SourceChangedEventHandler* handler,
                    EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_SourceChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler* handler,
                     EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_HistoryChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                          EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_NavigationCompleted(EventRegistrationToken token) = 0;
  // Takes the same handler interface as add_NavigationStarting, for navigations inside frames.
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* handler,
      EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_FrameNavigationStarting(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(
      ICoreWebView2NavigationCompletedEventHandler* handler,
      EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_FrameNavigationCompleted(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler* handler,
                          EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_ScriptDialogOpening(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                          EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_PermissionRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                    EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_ProcessFailed(EventRegistrationToken token) = 0;
  // The script runs in every document created after it is registered, before that document's own
  // scripts; success or failure comes through handler.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*
          handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(
      LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  CapturePreview(CapturePreviewFormat format, IStream* stream,
                 ICoreWebView2CapturePreviewCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) = 0;
  // Raised when the page posts through window.chrome.webview.postMessage, which works only while
  // IsWebMessageEnabled is on.
  virtual HRESULT STDMETHODCALLTYPE
  add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                         EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_WebMessageReceived(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
      LPCWSTR method, LPCWSTR parameters_json,
      ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(
      LPCWSTR event_name,
      ICoreWebView2DevToolsProtocolEventReceiver** receiver) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  // A handler that sets Handled without putting a NewWindow stops the window from opening.
  virtual HRESULT STDMETHODCALLTYPE
  add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                         EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_NewWindowRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(
      ICoreWebView2DocumentTitleChangedEventHandler* handler,
      EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_DocumentTitleChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) = 0;
  // Objects added here stay out of the page's reach while AreHostObjectsAllowed is off, as
  // apply_settings sets it.
  virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name,
                                                          VARIANT* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  RemoveHostObjectFromScript(LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
      ICoreWebView2ContainsFullScreenElementChangedEventHandler* handler,
      EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_ContainsFullScreenElementChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  get_ContainsFullScreenElement(BOOL* value) = 0;
  // Works together with AddWebResourceRequestedFilter: without a matching filter the handler gets
  // no requests.
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* handler,
      EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_WebResourceRequested(EventRegistrationToken token) = 0;
  // uri is a pattern that may hold wildcards, and context narrows it to kinds of resource.
  virtual HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, ResourceContext context) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  RemoveWebResourceRequestedFilter(LPCWSTR uri, ResourceContext context) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(
      ICoreWebView2WindowCloseRequestedEventHandler* handler,
      EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_WindowCloseRequested(EventRegistrationToken token) = 0;
};

// {9e8f0cf8-e670-4b5e-b2bc-73e061e3184c}
inline constexpr IID kIidWebView2 = {
    0x9e8f0cf8,
    0xe670,
    0x4b5e,
    {0xb2, 0xbc, 0x73, 0xe0, 0x61, 0xe3, 0x18, 0x4c}};
// Each numbered view interface extends the one before, so slots accumulate; a derived interface
// only lines up if every base slot is declared, in order.
struct ICoreWebView2_2 : public ICoreWebView2 {
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived(
      ICoreWebView2WebResourceResponseReceivedEventHandler* handler,
      EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_WebResourceResponseReceived(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest* request) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  add_DOMContentLoaded(ICoreWebView2DOMContentLoadedEventHandler* handler,
                       EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_DOMContentLoaded(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  get_CookieManager(ICoreWebView2CookieManager** manager) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  get_Environment(ICoreWebView2Environment** environment) = 0;
};

// {a0d6df20-3b92-416d-aa0c-437a9c727857}
inline constexpr IID kIidWebView3 = {
    0xa0d6df20,
    0x3b92,
    0x416d,
    {0xaa, 0x0c, 0x43, 0x7a, 0x9c, 0x72, 0x78, 0x57}};
// Extends ICoreWebView2_2; declared whole so ICoreWebView2_4's slots land after it.
struct ICoreWebView2_3 : public ICoreWebView2_2 {
  virtual HRESULT STDMETHODCALLTYPE
  TrySuspend(ICoreWebView2TrySuspendCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE Resume() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  SetVirtualHostNameToFolderMapping(LPCWSTR host_name, LPCWSTR folder_path,
                                    HostResourceAccessKind access_kind) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  ClearVirtualHostNameToFolderMapping(LPCWSTR host_name) = 0;
};

// {20d02d59-6df2-42dc-bd06-f98a694b1302}
inline constexpr IID kIidWebView4 = {
    0x20d02d59,
    0x6df2,
    0x42dc,
    {0xbd, 0x06, 0xf9, 0x8a, 0x69, 0x4b, 0x13, 0x02}};
// Reached by QueryInterface with kIidWebView4; subscribe_events handles downloads only when the
// view answers for it.
struct ICoreWebView2_4 : public ICoreWebView2_3 {
  virtual HRESULT STDMETHODCALLTYPE
  add_FrameCreated(ICoreWebView2FrameCreatedEventHandler* handler,
                   EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_FrameCreated(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                       EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_DownloadStarting(EventRegistrationToken token) = 0;
};

// {e562e4f0-d7fa-43ac-8d71-c05150499f00}
inline constexpr IID kIidSettings = {
    0xe562e4f0,
    0xd7fa,
    0x43ac,
    {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
// The slot order here differs from the order apply_settings puts them in; only this vtable order
// matters.
struct ICoreWebView2Settings : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  get_AreDefaultScriptDialogsEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  put_AreDefaultScriptDialogsEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* value) = 0;
  // Turned off by apply_settings, so no status line shows at the bottom of the view.
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  get_AreDefaultContextMenusEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  put_AreDefaultContextMenusEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* value) = 0;
  // Turned off by apply_settings, so the user can't zoom the page with the keyboard, wheel or
  // pinch.
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  get_IsBuiltInErrorPageEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  put_IsBuiltInErrorPageEnabled(BOOL value) = 0;
};

// {0f99a40c-e962-4207-9e92-e3d542eff849}
inline constexpr IID kIidWebMessageReceivedEventArgs = {
    0x0f99a40c,
    0xe962,
    0x4207,
    {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
// Three slots: the document the message came from, the message as JSON, and the message as a
// string.
struct ICoreWebView2WebMessageReceivedEventArgs : public IUnknown {
  // The URI of the document that posted; on_message checks its origin before it takes a drag
  // report.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
  // Fails when the page posted something other than a string; the message is still there as JSON.
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;
};

// {0f36fd87-4f69-4415-98da-888f89fb9a33}
inline constexpr IID kIidObjectCollectionView = {
    0x0f36fd87,
    0x4f69,
    0x4415,
    {0x98, 0xda, 0x88, 0x8f, 0x89, 0xfb, 0x9a, 0x33}};
// The objects a page posted beside its message; an entry is null where the
// page passed null or undefined.
struct ICoreWebView2ObjectCollectionView : public IUnknown {
  // The number of posted objects; indices run from 0 to one less than it.
  virtual HRESULT STDMETHODCALLTYPE get_Count(UINT32* value) = 0;
  // Each entry comes as IUnknown; a File entry answers QueryInterface with kIidFile.
  virtual HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index,
                                                    IUnknown** value) = 0;
};

// {06fc7ab7-c90c-4297-9389-33ca01cf6d5e}
inline constexpr IID kIidWebMessageReceivedEventArgs2 = {
    0x06fc7ab7,
    0xc90c,
    0x4297,
    {0x93, 0x89, 0x33, 0xca, 0x01, 0xcf, 0x6d, 0x5e}};
// A later args interface, reached by QueryInterface on the message's args with
// kIidWebMessageReceivedEventArgs2.
struct ICoreWebView2WebMessageReceivedEventArgs2
    : public ICoreWebView2WebMessageReceivedEventArgs {
  // The objects posted beside the message, such as DOM File objects.
  virtual HRESULT STDMETHODCALLTYPE
  get_AdditionalObjects(ICoreWebView2ObjectCollectionView** value) = 0;
};

// {f2c19559-6bc1-4583-a757-90021be9afec}
inline constexpr IID kIidFile = {
    0xf2c19559,
    0x6bc1,
    0x4583,
    {0xa7, 0x57, 0x90, 0x02, 0x1b, 0xe9, 0xaf, 0xec}};
// A DOM File object that the page posted: the path of the file on disk
// (allocated with CoTaskMemAlloc).
struct ICoreWebView2File : public IUnknown {
  // The caller frees the returned path with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* path) = 0;
};

// {97055cd4-512c-4264-8b5f-e3f446cea6a5}
inline constexpr IID kIidWebResourceRequest = {
    0x97055cd4,
    0x512c,
    0x4264,
    {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};
// The request as the page made it; on_resource_request reads only its URI.
struct ICoreWebView2WebResourceRequest : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  get_Headers(ICoreWebView2HttpRequestHeaders** headers) = 0;
};

// {aafcc94f-fa27-48fd-97df-830ef75aaec9}
inline constexpr IID kIidWebResourceResponse = {
    0xaafcc94f,
    0xfa27,
    0x48fd,
    {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};
// Made by CreateWebResourceResponse and handed back through put_Response.
struct ICoreWebView2WebResourceResponse : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  get_Headers(ICoreWebView2HttpResponseHeaders** headers) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_StatusCode(int status) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) = 0;
};

// {453e667f-12c7-49d4-be6d-ddbe7956f57a}
inline constexpr IID kIidWebResourceRequestedEventArgs = {
    0x453e667f,
    0x12c7,
    0x49d4,
    {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
// GetDeferral would let a handler answer later; web_view.cc answers within the call.
struct ICoreWebView2WebResourceRequestedEventArgs : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE
  get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  get_Response(ICoreWebView2WebResourceResponse** response) = 0;
  // A response put here is served to the page in place of the request's own fetch.
  virtual HRESULT STDMETHODCALLTYPE
  put_Response(ICoreWebView2WebResourceResponse* response) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetDeferral(ICoreWebView2Deferral** deferral) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  get_ResourceContext(ResourceContext* context) = 0;
};

// {5b495469-e119-438a-9b18-7604f25f2e49}
inline constexpr IID kIidNavigationStartingEventArgs = {
    0x5b495469,
    0xe119,
    0x438a,
    {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
// The strings these slots return are the caller's to free with CoTaskMemFree.
struct ICoreWebView2NavigationStartingEventArgs : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
  // A navigation cancelled here never starts; the shell's handler cancels anything that is not its
  // own page.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;
};

// {34acb11c-fc37-4418-9132-f9c21d1eafb9}
inline constexpr IID kIidNewWindowRequestedEventArgs = {
    0x34acb11c,
    0xfc37,
    0x4418,
    {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
struct ICoreWebView2NewWindowRequestedEventArgs : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  // The slot through which a host would give its own view as the new window; the shell leaves it
  // unset.
  virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) = 0;
  // Handled TRUE with no NewWindow given means no window opens.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetDeferral(ICoreWebView2Deferral** deferral) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  get_WindowFeatures(ICoreWebView2WindowFeatures** features) = 0;
};

// {e99bbe21-43e9-4544-a732-282764eafa60}
inline constexpr IID kIidDownloadStartingEventArgs = {
    0xe99bbe21,
    0x43e9,
    0x4544,
    {0xa7, 0x32, 0x28, 0x27, 0x64, 0xea, 0xfa, 0x60}};
// Raised only through ICoreWebView2_4's download event.
struct ICoreWebView2DownloadStartingEventArgs : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE
  get_DownloadOperation(ICoreWebView2DownloadOperation** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
  // Cancel stops the download, and Handled below keeps the runtime's own download UI from showing.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetDeferral(ICoreWebView2Deferral** deferral) = 0;
};

// The runtime's own entry point in EmbeddedBrowserWebView.dll, which the
// documented loader calls after finding the runtime: (check for a running
// browser process, runtime kind, user data folder, options, handler).
using CreateEnvironmentInternal = HRESULT(STDMETHODCALLTYPE*)(
    BOOL check_running_instance, int runtime_kind, LPCWSTR user_data_folder,
    IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// The runtime kinds of that entry point.
inline constexpr int kRuntimeInstalled = 0;  // the Evergreen runtime
// The value for runtime_kind when the runtime runs from a fixed-version folder instead of the
// installed Evergreen one.
inline constexpr int kRuntimeFixed = 1;      // a fixed-version folder

}  // namespace kv::webview2

#endif  // KESTROVA_SHELL_WIN32_WEBVIEW2_H_
