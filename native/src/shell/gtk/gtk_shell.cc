// The window shell on GTK 3 and WebKitGTK 4.1.
//
// Test settings in the environment: KV_TEST_AUTOMATION=1 lets a WebDriver
// (WebKitWebDriver) drive the window; the shell never allows automation
// otherwise. KV_TEST_CLOSING_MS=N keeps a closing program N ms longer in
// its last moment, the window gone and the single-instance lock still
// held, so that tests can start another one then.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "bridge/folders.h"
#include "core/fault.h"
#include "core/json_writer.h"
#include "core/text.h"
#include "shell/bridge_message.h"
#include "shell/gtk/bridge_script.h"
#include "shell/gtk/single_instance.h"
#include "shell/page_listeners.h"
#include "shell/page_operation.h"
#include "shell/page_server.h"
#include "shell/shell.h"

namespace kv {
namespace {

// The program's own origin; the page and every call must come from it.
constexpr char kScheme[] = "kestrova";
constexpr char kOrigin[] = "kestrova://app";

bool is_own_url(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  return u.starts_with(std::string(kOrigin) + "/");
}

// Runs closures on the GTK main loop in the order they were posted, from
// any thread.
class UiQueue {
 public:
  // False once the queue is closed (the loop has ended).
  bool post(std::function<void()> task) {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    tasks_.push_back(std::move(task));
    if (!scheduled_) {
      scheduled_ = true;
      g_idle_add_full(G_PRIORITY_DEFAULT, &UiQueue::run, this, nullptr);
    }
    return true;
  }

  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    tasks_.clear();
  }

 private:
  static gboolean run(gpointer self) {
    auto* q = static_cast<UiQueue*>(self);
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(q->mu_);
      tasks.swap(q->tasks_);
      q->scheduled_ = false;
    }
    for (auto& t : tasks) t();
    return G_SOURCE_REMOVE;
  }

  std::mutex mu_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
  bool closed_ = false;
};

// The state shared by the shell, its application handle and the replies
// still in flight. Lives until the process ends.
struct ShellState {
  AppContext context;
  std::string policy;
  std::thread::id ui_thread;
  UiQueue queue;
  bool automation = false;
  bool dialogs = false;  // the native dialog facility was registered

  GtkWidget* window = nullptr;  // the window "main"
  WebKitWebView* view = nullptr;
  PageListeners listeners;  // of the page in the view

  CommandHandler command_handler;
  WindowEventHandler window_event_handler;
  std::shared_ptr<AppHandle> app;

  // Drag state of the window "main".
  bool drag_inside = false;
  bool dropping = false;

  // The window "main" is gone and the loop ends: no hand-over is taken.
  bool closing = false;

  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread; }
};

// Sends an event to the page's listeners.
void post_event(ShellState& s, const std::string& name,
                const std::string& payload) {
  if (!s.view) return;
  std::string script = std::string("window.") + kEventDeliveryGlobal + "(" +
                       json_quote(name) + "," + payload + ");";
  webkit_web_view_evaluate_javascript(s.view, script.c_str(), -1, nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// An event from the program: sent when the page listens to its name, else
// held for the page's first listener (or dropped), as the listeners say.
void deliver_event(ShellState& s, const std::string& name,
                   const std::string& payload) {
  if (s.listeners.offer(name, payload)) post_event(s, name, payload);
}

// --- Native dialogs ---------------------------------------------------------

gboolean matches_extension(const GtkFileFilterInfo* info, gpointer data) {
  const auto* exts = static_cast<const std::vector<std::string>*>(data);
  const char* name = info->display_name ? info->display_name : info->filename;
  if (!name) return FALSE;
  for (const std::string& ext : *exts)
    if (ascii_iends_with(name, "." + ext)) return TRUE;
  return FALSE;
}

void show_file_chooser(
    const OpenDialogSpec& spec,
    std::shared_ptr<
        std::promise<std::optional<std::vector<std::filesystem::path>>>>
        answer) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      spec.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
      GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser,
                                       spec.selection == Selection::kMultiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, spec.filter_name.c_str());
  auto* exts = new std::vector<std::string>(spec.extensions);
  gtk_file_filter_add_custom(
      filter,
      static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_FILENAME |
                                      GTK_FILE_FILTER_DISPLAY_NAME),
      matches_extension, exts,
      [](gpointer p) { delete static_cast<std::vector<std::string>*>(p); });
  gtk_file_chooser_add_filter(chooser, filter);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);

  auto* held = new decltype(answer)(std::move(answer));
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* promise = static_cast<decltype(held)>(data);
        std::optional<std::vector<std::filesystem::path>> chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
          chosen.emplace();
          GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
          for (GSList* n = names; n; n = n->next) {
            chosen->emplace_back(static_cast<char*>(n->data));
            g_free(n->data);
          }
          g_slist_free(names);
          if (chosen->empty()) chosen.reset();
        }
        (*promise)->set_value(std::move(chosen));
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      held,
      [](gpointer data, GClosure*) {
        delete static_cast<decltype(held)>(data);
      },
      GConnectFlags(0));
  gtk_widget_show(dialog);
}

void show_message(const MessageDialogSpec& spec,
                  std::shared_ptr<std::promise<MessageAnswer>> answer) {
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_WARNING,
                             GTK_BUTTONS_NONE, "%s", spec.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
  // Labels are the caller's words: no mnemonics parsed out of them.
  GtkWidget* ok = gtk_button_new_with_label(spec.ok_label.c_str());
  GtkWidget* cancel = gtk_button_new_with_label(spec.cancel_label.c_str());
  gtk_dialog_add_action_widget(GTK_DIALOG(dialog), ok, GTK_RESPONSE_OK);
  gtk_dialog_add_action_widget(GTK_DIALOG(dialog), cancel, GTK_RESPONSE_CANCEL);
  gtk_widget_set_can_default(ok, TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_widget_show_all(ok);
  gtk_widget_show_all(cancel);

  auto* held =
      new std::shared_ptr<std::promise<MessageAnswer>>(std::move(answer));
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* promise = static_cast<decltype(held)>(data);
        MessageAnswer a = response == GTK_RESPONSE_OK ? MessageAnswer::kOk
                          : response == GTK_RESPONSE_CANCEL
                              ? MessageAnswer::kCancel
                              : MessageAnswer::kClosed;
        (*promise)->set_value(a);
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      held,
      [](gpointer data, GClosure*) {
        delete static_cast<decltype(held)>(data);
      },
      GConnectFlags(0));
  gtk_widget_show(dialog);
  gtk_widget_grab_focus(ok);
}

// --- The application handle ------------------------------------------------

class GtkApp final : public AppHandle {
 public:
  explicit GtkApp(std::shared_ptr<ShellState> state)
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
    KV_CHECK(!state_->on_ui_thread());
    if (!state_->dialogs) return std::nullopt;
    auto answer = std::make_shared<
        std::promise<std::optional<std::vector<std::filesystem::path>>>>();
    auto result = answer->get_future();
    if (!state_->queue.post(
            [spec, answer] { show_file_chooser(spec, answer); }))
      return std::nullopt;
    return result.get();
  }

  MessageAnswer show_message_dialog(const MessageDialogSpec& spec) override {
    KV_CHECK(!state_->on_ui_thread());
    if (!state_->dialogs) return MessageAnswer::kClosed;
    auto answer = std::make_shared<std::promise<MessageAnswer>>();
    auto result = answer->get_future();
    if (!state_->queue.post([spec, answer] { show_message(spec, answer); }))
      return MessageAnswer::kClosed;
    return result.get();
  }

  void show_main_window() override {
    auto raise = [s = state_] {
      if (!s->window) return;
      gtk_window_deiconify(GTK_WINDOW(s->window));
      gtk_window_present(GTK_WINDOW(s->window));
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

// Answers one page message; may be resolved from any thread, the reply goes
// back on the UI thread.
class ReplyResponder final : public Responder {
 public:
  ReplyResponder(std::shared_ptr<ShellState> state,
                 WebKitScriptMessageReply* reply, JSCContext* js)
      : state_(std::move(state)),
        reply_(webkit_script_message_reply_ref(reply)),
        js_(JSC_CONTEXT(g_object_ref(js))) {}

  ~ReplyResponder() override {
    if (!reply_) return;
    // Unanswered (never by this program's commands): let go on the UI thread.
    auto release = [reply = reply_, js = js_] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    // Once the loop has ended nothing may touch them any more: they go
    // with the process.
    if (state_->on_ui_thread())
      release();
    else
      state_->queue.post(release);
  }

  void resolve(std::string json) override { answer(bridge_resolution(json)); }
  void reject(std::string json) override { answer(bridge_rejection(json)); }

 private:
  void answer(std::string text) {
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    JSCContext* js = std::exchange(js_, nullptr);
    if (!reply) return;
    auto send = [reply, js, text = std::move(text)] {
      JSCValue* v = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    // After the loop has ended nobody is left to read the answer.
    if (state_->on_ui_thread())
      send();
    else
      state_->queue.post(send);
  }

  std::shared_ptr<ShellState> state_;
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
};

void reply_now(WebKitScriptMessageReply* reply, JSCContext* js,
               const std::string& text) {
  JSCValue* v = jsc_value_new_string(js, text.c_str());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto& s = *static_cast<std::shared_ptr<ShellState>*>(data);
  JSCContext* js = jsc_value_get_context(value);
  // The sender: the web view of the window "main" showing our own page.
  // Nothing else can post here, and remote pages are never loaded, but a
  // call is checked all the same.
  const char* uri = s->view ? webkit_web_view_get_uri(s->view) : nullptr;
  PageOrigin origin = is_own_url(uri) ? PageOrigin::kOwn : PageOrigin::kRemote;
  if (origin != PageOrigin::kOwn) {
    reply_now(reply, js,
              bridge_rejection(json_quote("Calls are accepted only from the "
                                          "program's own page")));
    return TRUE;
  }
  Result<BridgeMessage> m = Fail("Malformed bridge message");
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    m = parse_bridge_message(text);
    g_free(text);
  }
  if (!m) {
    reply_now(reply, js, bridge_rejection(json_quote(m.error())));
    return TRUE;
  }
  if (m->kind == BridgeKind::kOperation) {
    if (!s->context.permissions.allows(m->name, "main", origin)) {
      reply_now(reply, js,
                bridge_rejection(json_quote(m->name + " not allowed")));
      return TRUE;
    }
    // The bridge script has its handler in place before it asks, so the
    // events held for it may follow the answer at once.
    PageOperationAnswer a = run_page_operation(s->listeners, *m);
    reply_now(reply, js, a.answer);
    for (const std::string& payload : a.payloads)
      post_event(*s, a.event, payload);
    return TRUE;
  }
  CommandCall call{m->name, std::move(m->args),
                   std::make_unique<ReplyResponder>(s, reply, js)};
  bool taken = s->command_handler && s->command_handler(s->app, call);
  if (!taken) {
    if (call.responder) call.responder->reject(command_not_found(m->name));
  }
  return TRUE;
}

// --- Page files --------------------------------------------------------------

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& s = *static_cast<std::shared_ptr<ShellState>*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string path = webkit_uri_scheme_request_get_path(request);
  // Another host under our scheme is not our page.
  PageResponse r = is_own_url(uri)
                       ? serve_page_file(s->context, path, s->policy)
                       : serve_page_file(s->context, "/\x01", s->policy);
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(
      stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, r.status, r.reason.c_str());
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  SoupMessageHeaders* headers =
      soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : r.headers)
    soup_message_headers_append(headers, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes it
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// --- Navigation --------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(
              WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(
          webkit_navigation_action_get_request(action));
      // The view stays on our origin: links to the store open in the
      // browser through open_url, never in the window.
      if (is_own_url(uri))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // Nothing is ever downloaded by the view itself.
      if (webkit_response_policy_decision_is_mime_type_supported(r))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// --- Drag and drop
// -------------------------------------------------------------

GdkAtom uri_list_atom() {
  return gdk_atom_intern_static_string("text/uri-list");
}

bool carries_files(GtkWidget* w, GdkDragContext* ctx) {
  return gtk_drag_dest_find_target(w, ctx, nullptr) == uri_list_atom();
}

void send_window_event(ShellState& s, WindowEvent event) {
  if (s.window_event_handler) s.window_event_handler(*s.app, "main", event);
}

gboolean on_drag_motion(GtkWidget* w, GdkDragContext* ctx, gint, gint,
                        guint time, gpointer data) {
  auto& s = **static_cast<std::shared_ptr<ShellState>*>(data);
  if (!carries_files(w, ctx)) {
    gdk_drag_status(ctx, GdkDragAction(0), time);
    return FALSE;
  }
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  if (!s.drag_inside) {
    s.drag_inside = true;
    s.dropping = false;
    send_window_event(s, {WindowEventKind::kDragEntered, {}});
  } else {
    send_window_event(s, {WindowEventKind::kDragOver, {}});
  }
  return TRUE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  // GTK also reports a leave right before a drop; wait for the loop to come
  // round to tell the two apart.
  auto* state = new std::shared_ptr<ShellState>(
      *static_cast<std::shared_ptr<ShellState>*>(data));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto& s = **static_cast<std::shared_ptr<ShellState>*>(p);
        if (s.drag_inside && !s.dropping) {
          s.drag_inside = false;
          send_window_event(s, {WindowEventKind::kDragLeft, {}});
        }
        return G_SOURCE_REMOVE;
      },
      state,
      [](gpointer p) { delete static_cast<std::shared_ptr<ShellState>*>(p); });
}

gboolean on_drag_drop(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time,
                      gpointer data) {
  auto& s = **static_cast<std::shared_ptr<ShellState>*>(data);
  if (!carries_files(w, ctx)) return FALSE;
  s.dropping = true;
  gtk_drag_get_data(w, ctx, uri_list_atom(), time);
  return TRUE;
}

void on_drag_data(GtkWidget*, GdkDragContext* ctx, gint, gint,
                  GtkSelectionData* selection, guint, guint time,
                  gpointer data) {
  auto& s = **static_cast<std::shared_ptr<ShellState>*>(data);
  if (!s.dropping) return;
  WindowEvent event{WindowEventKind::kDropped, {}};
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** u = uris; *u; ++u) {
      if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
        event.paths.emplace_back(file);
        g_free(file);
      }
    }
    g_strfreev(uris);
  }
  s.dropping = false;
  s.drag_inside = false;
  gtk_drag_finish(ctx, TRUE, FALSE, time);
  send_window_event(s, std::move(event));
}

// --- Window
// --------------------------------------------------------------------

void set_icon(GtkWindow* window, const std::string& png) {
  if (png.empty()) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return;
  if (gdk_pixbuf_loader_write(loader,
                              reinterpret_cast<const guchar*>(png.data()),
                              png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
      gtk_window_set_icon(window, pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

std::string css_colour(const Rgba& c) {
  char buf[40];
  snprintf(buf, sizeof buf, "rgba(%u,%u,%u,%.3f)", c.r, c.g, c.b, c.a / 255.0);
  return buf;
}

class GtkShell final : public Shell {
 public:
  explicit GtkShell(std::vector<std::string> arguments)
      : arguments_(std::move(arguments)),
        state_(std::make_shared<ShellState>()) {}

  ~GtkShell() override {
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
    s.ui_thread = std::this_thread::get_id();
    s.app = std::make_shared<GtkApp>(state_);
    const char* automation = std::getenv("KV_TEST_AUTOMATION");
    s.automation = automation && std::string_view(automation) == "1";

    // From here on, a polite end (SIGTERM, Ctrl+C in a terminal) closes the
    // window, so that the lock and the socket are released as on a normal
    // close.
    for (int sig : {SIGINT, SIGTERM}) {
      g_unix_signal_add(
          sig,
          [](gpointer self) -> gboolean {
            auto& s = *static_cast<GtkShell*>(self)->state_;
            // Dispatched only while the loop runs.
            if (s.window)
              gtk_widget_destroy(s.window);
            else
              gtk_main_quit();
            return G_SOURCE_CONTINUE;
          },
          this);
    }

    if (second_instance_) start_single_instance();

    g_set_prgname(s.context.identity.short_name.c_str());
    g_set_application_name(s.context.identity.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr))
      return Fail("Can't open the display; is DISPLAY or WAYLAND_DISPLAY set?");
    return {};
  }

  Result<void> run() override {
    g_idle_add(
        [](gpointer self) -> gboolean {
          static_cast<GtkShell*>(self)->open_windows();
          return G_SOURCE_REMOVE;
        },
        this);
    gtk_main();
    state_->queue.close();
    if (const char* ms = std::getenv("KV_TEST_CLOSING_MS"))
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
    return {};
  }

 private:
  // Without a private place for the lock and the socket, or when they
  // can't be made, this start runs as a window of its own: refusing to
  // start would serve the user worse than a second window.
  void start_single_instance() {
    if (Result<void> started = try_single_instance(); !started) {
      std::string line =
          "Kestrova Manager runs without the single-instance "
          "hand-over: " +
          started.error() + "\n";
      (void)!::write(STDERR_FILENO, line.data(), line.size());
    }
  }

  Result<void> try_single_instance() {
    ShellState& s = *state_;
    KV_ASSIGN_OR_RETURN(std::filesystem::path folder,
                        instance_folder(s.context.identity.identifier));
    std::string cwd;
    if (char* d = ::getcwd(nullptr, 0)) {
      cwd = d;
      free(d);
    }
    std::weak_ptr<ShellState> weak = state_;
    SecondInstanceHandler handler = second_instance_;
    KV_ASSIGN_OR_RETURN(
        InstanceCheck check,
        check_single_instance(
            {s.context.identity.identifier, folder, kHandoverTimeout},
            handover_text(cwd, arguments_),
            [weak, handler](Handover h, HandoverReply reply) {
              auto s = weak.lock();
              if (!s) return;
              // Answered once the page has been sent the files. A closing
              // window takes none: a closed queue drops the tasks, and with
              // them the reply, unanswered, so that the later start tries
              // again and runs in this one's place.
              s->queue.post([weak, handler, h = std::move(h), reply] {
                auto s = weak.lock();
                if (!s || s->closing || !reply.awaited()) return;
                handler(s->app, h.arguments, h.working_folder, [weak, reply] {
                  // Behind the event of the files, posted before it.
                  if (auto s = weak.lock())
                    s->queue.post([weak, reply] {
                      auto s = weak.lock();
                      if (s && !s->closing) reply.ack();
                    });
                });
              });
            }));
    if (check.role == InstanceRole::kHandedOver) std::exit(0);
    guard_ = std::move(check.guard);
    return {};
  }

  void open_windows() {
    ShellState& s = *state_;
    for (const WindowConfig& w : s.context.windows) {
      if (w.label == "main") open_main(w);
    }
    if (setup_) (void)setup_(*s.app);
  }

  void open_main(const WindowConfig& config) {
    ShellState& s = *state_;
    // What the signal handlers get; kept until the shell goes, after the
    // loop has ended and nothing calls them any more.
    handler_data_ = std::make_unique<std::shared_ptr<ShellState>>(state_);
    auto* data = handler_data_.get();

    WebKitWebContext* web = webkit_web_context_new_ephemeral();
    // One local page that never navigates: no page or memory caches.
    webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(web, kScheme, serve_request, data,
                                           nullptr);
    g_signal_connect(web, "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* d,
                                    gpointer) { webkit_download_cancel(d); }),
                     nullptr);
    if (s.automation) {
      webkit_web_context_set_automation_allowed(web, TRUE);
      g_signal_connect(
          web, "automation-started",
          G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session,
                         gpointer data) {
            g_signal_connect(
                session, "create-web-view",
                G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) {
                  return (**static_cast<std::shared_ptr<ShellState>*>(data))
                      .view;
                }),
                data);
          }),
          data);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const char* own_pages[] = {"kestrova://app/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(
        kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content,
                     (std::string("script-message-with-reply-received::") +
                      kBridgeHandlerName)
                         .c_str(),
                     G_CALLBACK(on_script_message), data);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, kBridgeHandlerName, nullptr);

    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE,
        "javascript-can-open-windows-automatically", FALSE,
        "enable-back-forward-navigation-gestures", FALSE,
        "allow-file-access-from-file-urls", FALSE,
        "allow-universal-access-from-file-urls", FALSE, nullptr);
    // One page of cards and text paints fast on the CPU; composited
    // rendering would add a GL context to each web process, which costs
    // seconds at start-up and over a hundred MiB without a GPU.
    webkit_settings_set_hardware_acceleration_policy(
        settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    s.view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager",
        content, "settings", settings, "is-controlled-by-automation",
        s.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(web);

    GdkRGBA bg{config.background.r / 255.0, config.background.g / 255.0,
               config.background.b / 255.0, config.background.a / 255.0};
    webkit_web_view_set_background_color(s.view, &bg);
    g_signal_connect(s.view, "decide-policy", G_CALLBACK(on_decide_policy),
                     nullptr);
    g_signal_connect(
        s.view, "create",
        G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*,
                       gpointer) -> GtkWidget* { return nullptr; }),
        nullptr);
    g_signal_connect(
        s.view, "load-changed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer data) {
          // A new document has no listeners yet.
          if (e == WEBKIT_LOAD_COMMITTED)
            (**static_cast<std::shared_ptr<ShellState>*>(data))
                .listeners.new_document();
        }),
        data);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    s.window = window;
    GtkWindow* win = GTK_WINDOW(window);
    gtk_window_set_title(win, config.title.c_str());
    gtk_window_set_default_size(win, config.width, config.height);
    GdkGeometry geometry{};
    geometry.min_width = config.min_width;
    geometry.min_height = config.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(win, config.resizable);
    if (config.centred) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    set_icon(win, s.context.icon_png);

    GtkCssProvider* css = gtk_css_provider_new();
    std::string rule =
        "window { background-color: " + css_colour(config.background) + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                   GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(s.view));

    // Files dropped on the window become events for the page; the view must
    // not take the drop itself (it would open the file).
    gtk_drag_dest_unset(GTK_WIDGET(s.view));
    GtkTargetEntry targets[] = {{const_cast<char*>("text/uri-list"), 0, 0}};
    gtk_drag_dest_set(window, GtkDestDefaults(0), targets, 1, GDK_ACTION_COPY);
    g_signal_connect(window, "drag-motion", G_CALLBACK(on_drag_motion), data);
    g_signal_connect(window, "drag-leave", G_CALLBACK(on_drag_leave), data);
    g_signal_connect(window, "drag-drop", G_CALLBACK(on_drag_drop), data);
    g_signal_connect(window, "drag-data-received", G_CALLBACK(on_drag_data),
                     data);

    g_signal_connect(
        window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
          auto& s = **static_cast<std::shared_ptr<ShellState>*>(data);
          s.window = nullptr;
          s.view = nullptr;
          s.closing = true;
          gtk_main_quit();
        }),
        data);

    std::string url = std::string(kOrigin) + "/" + config.page;
    webkit_web_view_load_uri(s.view, url.c_str());
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(s.view));
  }

  std::vector<std::string> arguments_;
  std::shared_ptr<ShellState> state_;
  SecondInstanceHandler second_instance_;
  SetupHook setup_;
  std::unique_ptr<InstanceGuard> guard_;
  std::unique_ptr<std::shared_ptr<ShellState>> handler_data_;
};

}  // namespace

std::unique_ptr<Shell> make_shell(std::vector<std::string> arguments) {
  return std::make_unique<GtkShell>(std::move(arguments));
}

}  // namespace kv
