// A stand-in for the WebView2 runtime's browser library, for the tests. It
// records how the shell called its entry point and, from the caller's
// message loop as the runtime would, either reports that the environment
// can't be made, or (KV_FAKE_WEBVIEW2_MODE=view) makes an environment, a
// controller and a view whose every call the shell makes is recorded; once
// the view navigates, it plays a page that listens to the "drag" and
// "open-files" events, drags two files over itself and drops them, and
// calls a command.
//
// The record goes to the file named by KV_FAKE_WEBVIEW2_RECORD, one
// "name=value" line each, in UTF-8, appended as things happen:
//   library=  the path this library was loaded from
//   check=, kind=, data=, version=, language=  the entry point's arguments
//   returned=1  once the shell's environment handler has returned
// and in view mode: controller=made, bounds=, setting=<name>:<0|1>,
// filter=, subscribed=<event>, script=<bytes>:<defines the bridge 0|1>,
// navigate=, cancelled=<uri>, posted=<text>, external-drop=, controller=
// closed, controller=released.
//
// Switches:
//   KV_FAKE_WEBVIEW2_RESULT  the code the environment fails with
//                            (hexadecimal), ERROR_FILE_NOT_FOUND by default
//   KV_FAKE_WEBVIEW2_REFUSE  the entry point itself refuses with that code
//   KV_FAKE_WEBVIEW2_FAIL    <step>:<code>, a step of view mode that fails:
//                            controller (its completion), settings,
//                            filter, script (the call), script-added (its
//                            completion), navigate
//   KV_FAKE_WEBVIEW2_LATE    the controller completes only once its parent
//                            window is gone
//   KV_FAKE_WEBVIEW2_DROP    the paths the page drops, "|" between them
#include <windows.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shell/win32/webview2.h"
#include "support/vtable_slot.h"

namespace {

namespace wv = kv::webview2;
using kv::testing::slot;

// --- The record and the switches ---------------------------------------------

wchar_t record_path[MAX_PATH * 2] = {};

// Two passes: the first call only measures, the second fills a buffer of that size; empty text
// returns early because a length of zero is also the call's failure value.
std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(),
                              static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      out.data(), n, nullptr, nullptr);
  return out;
}

// The record is opened and closed for each line, so every line is on disk as soon as it is noted;
// binary mode keeps "\n" from becoming CRLF.
void note(const std::string& name, const std::string& value) {
  if (FILE* f = _wfopen(record_path, L"ab")) {
    std::fprintf(f, "%s=%s\n", name.c_str(), value.c_str());
    std::fclose(f);
  }
}
// A null value is recorded as an empty one.
void note(const std::string& name, const wchar_t* value) {
  note(name, utf8(value ? value : L""));
}

// A missing variable, an empty one and one too long for the buffer all give an empty string, since
// the call then returns 0 or the size it needs.
std::wstring variable(const wchar_t* name) {
  wchar_t text[4096] = {};
  DWORD n = GetEnvironmentVariableW(name, text, 4096);
  return n > 0 && n < 4096 ? std::wstring(text, n) : std::wstring();
}

// The value is read as hexadecimal, so "1F" gives 0x1F; an unset variable returns false and leaves
// *code as the caller set it.
bool code_from(const wchar_t* name, HRESULT* code) {
  std::wstring text = variable(name);
  if (text.empty()) return false;
  *code = static_cast<HRESULT>(std::wcstoul(text.c_str(), nullptr, 16));
  return true;
}

// The code with which `step` fails, or S_OK.
HRESULT failure_of(const wchar_t* step) {
  // The switch names one step and its code as "<step>:<code>"; every other step, and a value
  // without a colon, gives S_OK.
  std::wstring fail = variable(L"KV_FAKE_WEBVIEW2_FAIL");
  size_t colon = fail.find(L':');
  if (colon == std::wstring::npos || fail.substr(0, colon) != step) return S_OK;
  return static_cast<HRESULT>(
      std::wcstoul(fail.c_str() + colon + 1, nullptr, 16));
}

// Looks up the module that holds this function, which is this library and not the program that
// loaded it; the unchanged-refcount flag means the handle needs no freeing.
std::wstring own_path() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&own_path), &self);
  wchar_t path[MAX_PATH * 2] = {};
  GetModuleFileNameW(self, path, MAX_PATH * 2);
  return path;
}

// Allocates with CoTaskMemAlloc, terminating NUL included, since COM callers free returned strings
// with CoTaskMemFree.
LPWSTR task_copy(const std::wstring& text) {
  auto* p =
      static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::memcpy(p, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return p;
}

// --- Later, from the message loop --------------------------------------------

std::map<UINT_PTR, std::function<void()>>& timers() {
  // A function-local static, made on first use, holding the pending callbacks by timer id.
  static std::map<UINT_PTR, std::function<void()>> all;
  return all;
}

// Timers repeat, so each is killed first to make it one-shot; the callback is moved out and erased
// before it runs, so a callback that schedules another one changes the map safely.
void CALLBACK run_timer(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  auto it = timers().find(id);
  if (it == timers().end()) return;
  std::function<void()> fn = std::move(it->second);
  timers().erase(it);
  fn();
}

// With no window, SetTimer returns a fresh id and the callback runs only when the calling thread's
// message loop dispatches the timer message, never from within the current call.
void later(std::function<void()> fn, UINT ms = 10) {
  UINT_PTR id = SetTimer(nullptr, 0, ms, run_timer);
  timers()[id] = std::move(fn);
}

// --- Objects with vtables filled by hand
// ---------------------------------------
//
// Each stand-in object starts with its vtable, filled from the shell's own
// declarations by slot: a method the shell does not call answers
// E_NOTIMPL (x64 callers clean up their own arguments, so one function
// serves every signature).

struct Object {
  // The vtable pointer comes first, so a pointer to the object is also a pointer to a COM
  // interface.
  void* const* vtable;
  // Starts at 1 for the creator's reference.
  ULONG refs = 1;
  std::vector<IID> iids;             // answered besides IUnknown
  // Runs each time the count reaches zero; nothing is ever deleted.
  std::function<void()> on_release;  // when the last reference goes
};

HRESULT STDMETHODCALLTYPE not_implemented() { return E_NOTIMPL; }

// Answers IUnknown and every listed id with the same pointer, adding a reference; any other id
// gets null and E_NOINTERFACE.
HRESULT STDMETHODCALLTYPE query(Object* self, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  bool known = IsEqualIID(iid, IID_IUnknown);
  for (const IID& i : self->iids) known = known || IsEqualIID(iid, i);
  if (!known) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ++self->refs;
  *out = self;
  return S_OK;
}
ULONG STDMETHODCALLTYPE add_ref(Object* self) { return ++self->refs; }
// Counting down to zero runs on_release but frees nothing, so a late call on a released object
// still finds it.
ULONG STDMETHODCALLTYPE release(Object* self) {
  ULONG left = --self->refs;
  if (left == 0 && self->on_release) self->on_release();
  return left;  // stand-ins live as long as the process
}

// A table of N slots, the first three IUnknown's and every other one not_implemented until put
// replaces it.
template <size_t N>
struct Vtable {
  std::array<void*, N> slots;
  Vtable() {
    slots.fill(reinterpret_cast<void*>(&not_implemented));
    slots[0] = reinterpret_cast<void*>(&query);
    slots[1] = reinterpret_cast<void*>(&add_ref);
    slots[2] = reinterpret_cast<void*>(&release);
  }
  // `fn` in the slot of `member`; its arguments must be the member's.
  template <class I, class Self, class... A>
  void put(HRESULT (I::*member)(A...), HRESULT (*fn)(Self*, A...)) {
    // slot gives the member's index in its vtable; an index inside IUnknown's three slots or past
    // N aborts, so a table declared too small fails at once.
    int at = slot(member);
    if (at < 3 || at >= static_cast<int>(N)) std::abort();
    slots[at] = reinterpret_cast<void*>(fn);
  }
};

template <class I>
I* as(Object* o) {
  return reinterpret_cast<I*>(o);
}

// --- What a page posts
// ------------------------------------------------------------

struct File : Object {
  // The path given back to every caller of get_Path.
  std::wstring path;
};
struct Objects : Object {
  // Shared with other collections; a collection adds a reference to a file only when it hands one
  // out.
  std::vector<File*> files;
};
struct MessageArgs : Object {
  std::wstring source, text;
  // May be null; the message then offers no collection.
  Objects* objects = nullptr;
};
struct NavigationArgs : Object {
  std::wstring uri;
  // Set by put_Cancel during the navigation handler, read back by play_page afterwards.
  BOOL cancel = FALSE;
};

// The vtable is a static made once and shared by every file: three IUnknown slots plus get_Path
// makes 4.
File* make_file(std::wstring path) {
  static Vtable<4> vt = [] {
    Vtable<4> v;
    v.put(
        &wv::ICoreWebView2File::get_Path, +[](File* self, LPWSTR* out) {
          *out = task_copy(self->path);
          return S_OK;
        });
    return v;
  }();
  // Each file is allocated here and never deleted.
  auto* f = new File;
  f->vtable = vt.slots.data();
  f->iids = {wv::kIidFile};
  f->path = std::move(path);
  return f;
}

// Five slots: IUnknown's three, get_Count and GetValueAtIndex.
Objects* make_objects(std::vector<File*> files) {
  static Vtable<5> vt = [] {
    Vtable<5> v;
    v.put(
        &wv::ICoreWebView2ObjectCollectionView::get_Count,
        +[](Objects* self, UINT32* n) {
          *n = static_cast<UINT32>(self->files.size());
          return S_OK;
        });
    v.put(
        &wv::ICoreWebView2ObjectCollectionView::GetValueAtIndex,
        +[](Objects* self, UINT32 i, IUnknown** out) {
          // The caller receives a reference, so the file's count rises before it is handed out.
          if (i >= self->files.size()) return E_INVALIDARG;
          ++self->files[i]->refs;
          *out = reinterpret_cast<IUnknown*>(self->files[i]);
          return S_OK;
        });
    return v;
  }();
  auto* o = new Objects;
  o->vtable = vt.slots.data();
  o->iids = {wv::kIidObjectCollectionView};
  o->files = std::move(files);
  return o;
}

// Both message-args ids are answered by the same object, since the later interface extends the
// first, so one vtable of 7 slots serves both.
MessageArgs* make_message(std::wstring source, std::wstring text,
                          Objects* objects) {
  using Args2 = wv::ICoreWebView2WebMessageReceivedEventArgs2;
  static Vtable<7> vt = [] {
    Vtable<7> v;
    v.put(
        &Args2::get_Source, +[](MessageArgs* self, LPWSTR* out) {
          *out = task_copy(self->source);
          return S_OK;
        });
    v.put(
        &Args2::TryGetWebMessageAsString, +[](MessageArgs* self, LPWSTR* out) {
          *out = task_copy(self->text);
          return S_OK;
        });
    // With no collection the call succeeds with a null pointer; otherwise the caller gets its own
    // reference.
    v.put(
        &Args2::get_AdditionalObjects,
        +[](MessageArgs* self, wv::ICoreWebView2ObjectCollectionView** out) {
          *out = self->objects
                     ? as<wv::ICoreWebView2ObjectCollectionView>(self->objects)
                     : nullptr;
          if (self->objects) ++self->objects->refs;
          return S_OK;
        });
    return v;
  }();
  auto* m = new MessageArgs;
  m->vtable = vt.slots.data();
  m->iids = {wv::kIidWebMessageReceivedEventArgs,
             wv::kIidWebMessageReceivedEventArgs2};
  m->source = std::move(source);
  m->text = std::move(text);
  m->objects = objects;
  return m;
}

// Only get_Uri and put_Cancel are filled; every other call answers E_NOTIMPL.
NavigationArgs* make_navigation(std::wstring uri) {
  using Args = wv::ICoreWebView2NavigationStartingEventArgs;
  static Vtable<10> vt = [] {
    Vtable<10> v;
    v.put(
        &Args::get_Uri, +[](NavigationArgs* self, LPWSTR* out) {
          *out = task_copy(self->uri);
          return S_OK;
        });
    v.put(
        &Args::put_Cancel, +[](NavigationArgs* self, BOOL cancel) {
          // Recorded so that play_page can see, after the handler returns, whether the shell
          // cancelled.
          self->cancel = cancel;
          return S_OK;
        });
    return v;
  }();
  auto* n = new NavigationArgs;
  n->vtable = vt.slots.data();
  n->iids = {wv::kIidNavigationStartingEventArgs};
  n->uri = std::move(uri);
  return n;
}

// --- The environment, the controller, the view
// ------------------------------------

struct View;

struct Settings : Object {};

struct Controller : Object {
  // The window given at creation; in late mode completion waits until it is destroyed.
  HWND parent = nullptr;
  View* view = nullptr;
};

// Only the navigation and message handlers are kept here, because play_page calls them; others are
// kept only by their added reference.
struct View : Object {
  Settings* settings = nullptr;
  wv::ICoreWebView2NavigationStartingEventHandler* navigation = nullptr;
  wv::ICoreWebView2WebMessageReceivedEventHandler* messages = nullptr;
};

struct Environment : Object {};

Settings* make_settings() {
  using S = wv::ICoreWebView2Settings;
  // Each put_ call is noted as "setting=Name:0|1" and returns failure_of("settings").
  static Vtable<21> vt = [] {
    Vtable<21> v;
    // Each setting the shell makes is recorded; the first may be made to
    // fail.
#define KV_FAKE_SETTING(name)                                            \
  v.put(                                                                 \
      &S::put_##name, +[](Settings*, BOOL value) {                       \
        note("setting", std::string(#name) + ":" + (value ? "1" : "0")); \
        return failure_of(L"settings");                                  \
      })
    KV_FAKE_SETTING(IsScriptEnabled);
    KV_FAKE_SETTING(IsWebMessageEnabled);
    KV_FAKE_SETTING(AreDefaultScriptDialogsEnabled);
    KV_FAKE_SETTING(IsStatusBarEnabled);
    KV_FAKE_SETTING(AreDevToolsEnabled);
    KV_FAKE_SETTING(AreDefaultContextMenusEnabled);
    KV_FAKE_SETTING(AreHostObjectsAllowed);
    KV_FAKE_SETTING(IsZoomControlEnabled);
    KV_FAKE_SETTING(IsBuiltInErrorPageEnabled);
#undef KV_FAKE_SETTING
    return v;
  }();
  auto* s = new Settings;
  s->vtable = vt.slots.data();
  s->iids = {wv::kIidSettings};
  return s;
}

// What a handler registration answers: the token, and the handler kept.
template <class Handler>
HRESULT keep(const char* event, Handler* handler, Handler** slot_for,
             wv::EventRegistrationToken* token) {
  // A null handler or token fails before anything is recorded.
  if (!handler || !token) return E_POINTER;
  note("subscribed", event);
  // The handler is kept with a reference of its own; when slot_for is null it is held but never
  // called.
  handler->AddRef();
  if (slot_for) *slot_for = handler;
  // Every registration gets the same token value.
  token->value = 1;
  return S_OK;
}

void post_from_page(View* view, const std::wstring& source,
                    const std::wstring& text, Objects* objects = nullptr) {
  // Nothing is posted until the shell has subscribed to messages.
  if (!view->messages) return;
  MessageArgs* args = make_message(source, text, objects);
  view->messages->Invoke(
      as<wv::ICoreWebView2>(view),
      as<wv::ICoreWebView2WebMessageReceivedEventArgs>(args));
  // The arguments are released once the handler returns.
  release(args);
}

// The page: the top document of `uri` starts, listens, drags, drops, calls.
void play_page(View* view, const std::wstring& uri) {
  // The top navigation handler runs first; if it cancels, the cancellation is noted and the page
  // posts nothing.
  if (view->navigation) {
    NavigationArgs* args = make_navigation(uri);
    view->navigation->Invoke(
        as<wv::ICoreWebView2>(view),
        as<wv::ICoreWebView2NavigationStartingEventArgs>(args));
    bool cancelled = args->cancel;
    release(args);
    if (cancelled) {
      note("cancelled", uri.c_str());
      return;
    }
  }
  // The source given to the page's own messages.
  const std::wstring own = L"http://kestrova.localhost/index.html";
  // The two listen ops carry the call numbers 1 and 2.
  post_from_page(
      view, own,
      LR"(1:{"kind":"op","name":"events.listen","args":{"event":"drag"}})");
  post_from_page(
      view, own,
      LR"(2:{"kind":"op","name":"events.listen","args":{"event":"open-files"}})");
  // The drag runs on a later timer tick, after the two listen messages have been handled.
  later([view, own] {
    post_from_page(view, own, L"drag:enter");
    std::vector<File*> files;
    // The paths are split at each "|": "A|B" gives A and B, "A|" gives A and an empty path, an
    // unset variable gives no files.
    std::wstring paths = variable(L"KV_FAKE_WEBVIEW2_DROP");
    for (size_t start = 0; !paths.empty() && start <= paths.size();) {
      size_t bar = paths.find(L'|', start);
      if (bar == std::wstring::npos) bar = paths.size();
      files.push_back(make_file(paths.substr(start, bar - start)));
      start = bar + 1;
    }
    // Another page may not report drops.
    post_from_page(view, L"https://example.com/", L"drag:drop",
                   make_objects(files));
    post_from_page(view, own, L"drag:drop", make_objects(files));
    // A command call numbered 3, after the drop.
    post_from_page(view, own,
                   LR"(3:{"kind":"invoke","name":"startup_files","args":{}})");
  });
}

View* make_view() {
  using V = wv::ICoreWebView2_4;
  // The view's table is built against the fourth view interface, with 77 slots in all.
  static Vtable<77> vt = [] {
    Vtable<77> v;
    v.put(
        &V::get_Settings, +[](View* self, wv::ICoreWebView2Settings** out) {
          // The caller receives its own reference to the single settings object.
          ++self->settings->refs;
          *out = as<wv::ICoreWebView2Settings>(self->settings);
          return S_OK;
        });
    v.put(
        &V::Navigate, +[](View* self, LPCWSTR uri) {
          // The navigation is noted before the failure check, so a failing navigate still appears
          // in the record.
          note("navigate", uri);
          if (HRESULT hr = failure_of(L"navigate"); FAILED(hr)) return hr;
          std::wstring target = uri;
          // The page plays on a later tick, never inside Navigate.
          later([self, target] { play_page(self, target); });
          return S_OK;
        });
    v.put(
        &V::add_NavigationStarting,
        +[](View* self, wv::ICoreWebView2NavigationStartingEventHandler* h,
            wv::EventRegistrationToken* t) {
          // Kept in the view so that play_page can offer the navigation for cancelling.
          return keep("NavigationStarting", h, &self->navigation, t);
        });
    v.put(
        &V::add_FrameNavigationStarting,
        +[](View*, wv::ICoreWebView2NavigationStartingEventHandler* h,
            wv::EventRegistrationToken* t) {
          // Recorded and referenced, but never called.
          return keep<wv::ICoreWebView2NavigationStartingEventHandler>(
              "FrameNavigationStarting", h, nullptr, t);
        });
    v.put(
        &V::add_WebMessageReceived,
        +[](View* self, wv::ICoreWebView2WebMessageReceivedEventHandler* h,
            wv::EventRegistrationToken* t) {
          return keep("WebMessageReceived", h, &self->messages, t);
        });
    v.put(
        &V::add_WebResourceRequested,
        +[](View*, wv::ICoreWebView2WebResourceRequestedEventHandler* h,
            wv::EventRegistrationToken* t) {
          return keep<wv::ICoreWebView2WebResourceRequestedEventHandler>(
              "WebResourceRequested", h, nullptr, t);
        });
    v.put(
        &V::AddWebResourceRequestedFilter,
        +[](View*, LPCWSTR uri, wv::ResourceContext) {
          // Noted first, then the filter fails when the switch names it.
          note("filter", uri);
          return failure_of(L"filter");
        });
    v.put(
        &V::add_NewWindowRequested,
        +[](View*, wv::ICoreWebView2NewWindowRequestedEventHandler* h,
            wv::EventRegistrationToken* t) {
          return keep<wv::ICoreWebView2NewWindowRequestedEventHandler>(
              "NewWindowRequested", h, nullptr, t);
        });
    v.put(
        &V::add_DownloadStarting,
        +[](View*, wv::ICoreWebView2DownloadStartingEventHandler* h,
            wv::EventRegistrationToken* t) {
          return keep<wv::ICoreWebView2DownloadStartingEventHandler>(
              "DownloadStarting", h, nullptr, t);
        });
    v.put(
        &V::AddScriptToExecuteOnDocumentCreated,
        +[](View*, LPCWSTR script,
            wv::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*
                handler) {
          std::wstring text = script ? script : L"";
          // Only the length in wide characters and whether the bridge marker is present are noted,
          // not the script itself.
          bool bridge = text.find(L"__KESTROVA__") != std::wstring::npos;
          note("script",
               std::to_string(text.size()) + ":" + (bridge ? "1" : "0"));
          // When the call fails, no reference is taken and the completion never runs.
          if (HRESULT hr = failure_of(L"script"); FAILED(hr)) return hr;
          handler->AddRef();
          later([handler] {
            // The completion gets the configured code, with a script id only on success; then the
            // handler's reference is given back.
            HRESULT hr = failure_of(L"script-added");
            handler->Invoke(hr, SUCCEEDED(hr) ? L"script-1" : nullptr);
            handler->Release();
          });
          return S_OK;
        });
    v.put(
        &V::PostWebMessageAsString, +[](View*, LPCWSTR text) {
          note("posted", text);
          return S_OK;
        });
    return v;
  }();
  auto* view = new View;
  view->vtable = vt.slots.data();
  view->iids = {wv::kIidWebView, wv::kIidWebView2, wv::kIidWebView3,
                wv::kIidWebView4};
  view->settings = make_settings();
  return view;
}

Controller* make_controller(HWND parent) {
  using C = wv::ICoreWebView2Controller4;
  // The controller's table is built against the fourth controller interface, with 38 slots.
  static Vtable<38> vt = [] {
    Vtable<38> v;
    v.put(
        &C::put_Bounds, +[](Controller*, RECT r) {
          // Noted as left,top,right,bottom.
          note("bounds", std::to_string(r.left) + "," + std::to_string(r.top) +
                             "," + std::to_string(r.right) + "," +
                             std::to_string(r.bottom));
          return S_OK;
        });
    v.put(
        &C::put_IsVisible, +[](Controller*, BOOL) { return S_OK; });
    v.put(
        &C::MoveFocus, +[](Controller*, wv::MoveFocusReason) { return S_OK; });
    v.put(
        &C::NotifyParentWindowPositionChanged,
        +[](Controller*) { return S_OK; });
    v.put(
        &C::Close, +[](Controller*) {
          note("controller", "closed");
          return S_OK;
        });
    v.put(
        &C::get_CoreWebView2, +[](Controller* self, wv::ICoreWebView2** out) {
          // The caller receives a reference to the one view made with this controller.
          ++self->view->refs;
          *out = as<wv::ICoreWebView2>(self->view);
          return S_OK;
        });
    v.put(
        &C::put_DefaultBackgroundColor, +[](Controller*, wv::Color c) {
          char text[16];
          // Two hex digits each, alpha first, then red, green and blue.
          std::snprintf(text, sizeof text, "%02x%02x%02x%02x", c.A, c.R, c.G,
                        c.B);
          note("background", text);
          return S_OK;
        });
    v.put(
        &C::put_AllowExternalDrop, +[](Controller*, BOOL allow) {
          note("external-drop", allow ? "1" : "0");
          return S_OK;
        });
    return v;
  }();
  auto* c = new Controller;
  c->vtable = vt.slots.data();
  c->iids = {wv::kIidController, wv::kIidController2, wv::kIidController3,
             wv::kIidController4};
  c->parent = parent;
  c->view = make_view();
  // Noted when the last reference goes, so the record shows the shell giving the controller back.
  c->on_release = [] { note("controller", "released"); };
  return c;
}

// Completes `handler` with a new controller for `parent`, or with the
// configured failure; when the controller is to arrive late, once `parent`
// is gone.
void complete_controller(
    HWND parent,
    wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  // In late mode, while the parent window still exists, the check repeats every 20 ms; completion
  // happens only after the window is gone.
  if (!variable(L"KV_FAKE_WEBVIEW2_LATE").empty() && IsWindow(parent)) {
    later([parent, handler] { complete_controller(parent, handler); }, 20);
    return;
  }
  if (HRESULT hr = failure_of(L"controller"); FAILED(hr)) {
    // A failing step completes with the code and no controller.
    handler->Invoke(hr, nullptr);
  } else {
    Controller* c = make_controller(parent);
    note("controller", "made");
    handler->Invoke(S_OK, as<wv::ICoreWebView2Controller>(c));
    // The creator's reference is given back after the handler returns, so "controller=released"
    // follows at once unless the shell kept a reference.
    release(c);
  }
  // Gives back the reference taken when the controller was asked for.
  handler->Release();
}

Environment* make_environment() {
  using E = wv::ICoreWebView2Environment;
  // Eight slots; only controller creation is filled.
  static Vtable<8> vt = [] {
    Vtable<8> v;
    v.put(
        &E::CreateCoreWebView2Controller,
        +[](Environment*, HWND parent,
            wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*
                handler) {
          // The handler is held and completed on a later tick, never within the call.
          if (!handler) return E_POINTER;
          handler->AddRef();
          later([parent, handler] { complete_controller(parent, handler); });
          return S_OK;
        });
    return v;
  }();
  auto* e = new Environment;
  e->vtable = vt.slots.data();
  e->iids = {wv::kIidEnvironment};
  return e;
}

// --- The entry point
// ----------------------------------------------------------------

void complete_environment(
    wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Only the exact value "view" makes an environment; anything else completes with a failure code.
  if (variable(L"KV_FAKE_WEBVIEW2_MODE") == L"view") {
    Environment* env = make_environment();
    handler->Invoke(S_OK, as<wv::ICoreWebView2Environment>(env));
    release(env);
  } else {
    HRESULT result = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // code_from leaves the default file-not-found code when the switch is unset.
    code_from(L"KV_FAKE_WEBVIEW2_RESULT", &result);
    handler->Invoke(result, nullptr);
  }
  handler->Release();
  // Noted only after the shell's handler has returned and been released.
  note("returned", "1");
}

}  // namespace

// Exported with C linkage, so the shell finds it by its plain name; without a record variable it
// fails with E_FAIL before anything is noted.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(
        BOOL check_running_instance, int runtime_kind, LPCWSTR user_data_folder,
        IUnknown* options_unknown,
        wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*
            handler) {
  if (!GetEnvironmentVariableW(L"KV_FAKE_WEBVIEW2_RECORD", record_path,
                               MAX_PATH * 2))
    return E_FAIL;
  // The record is emptied at each call, so it holds only the latest call's lines.
  if (FILE* f = _wfopen(record_path, L"wb")) std::fclose(f);
  note("library", own_path().c_str());
  note("check", check_running_instance ? "1" : "0");
  note("kind", std::to_string(runtime_kind));
  note("data", user_data_folder);
  wv::ICoreWebView2EnvironmentOptions* options = nullptr;
  // The options are optional; when they answer the options interface, the version and language are
  // noted and their strings freed.
  if (options_unknown &&
      SUCCEEDED(options_unknown->QueryInterface(
          wv::kIidEnvironmentOptions, reinterpret_cast<void**>(&options)))) {
    LPWSTR version = nullptr, language = nullptr;
    options->get_TargetCompatibleBrowserVersion(&version);
    options->get_Language(&language);
    note("version", version);
    note("language", language);
    CoTaskMemFree(version);
    CoTaskMemFree(language);
    options->Release();
  } else {
    note("options", "none");
  }
  // A null handler is refused only after the arguments are recorded.
  if (!handler) return E_POINTER;
  HRESULT refused = S_OK;
  // A refusal returns before the handler gains a reference, so it is never called and "returned"
  // is never noted.
  if (code_from(L"KV_FAKE_WEBVIEW2_REFUSE", &refused)) return refused;
  handler->AddRef();
  // Completion waits for a later tick, so the caller must run a message loop on this thread to see
  // it.
  later([handler] { complete_environment(handler); });
  return S_OK;
}
