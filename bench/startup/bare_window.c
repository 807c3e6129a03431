// The floor that the program's start-up is measured against: a bare
// WebKitGTK window with the program's window and web view settings (size,
// position, background, an ephemeral web context with the document-viewer
// cache model, a page served from a scheme of its own, software
// rendering) showing one small page of text, and nothing else: no page
// script, no bridge, no commands.
//   kv_bare_window
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Bare</title>"
    "<style>body{margin:0;background:#0b0b0d;color:#e6e6e6;"
    "font:14px system-ui,sans-serif}.side{width:230px;padding:18px 16px}"
    "h1{font-size:12px;letter-spacing:.1em;margin:0 0 12px}p{margin:0 0 8px}"
    "</style></head><body><div class=\"side\"><h1>HOST APP</h1>"
    "<p>After Effects</p><p>Premiere Pro</p><p>Open packs folder</p></div>"
    "</body></html>";

static void serve(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  GInputStream* stream =
      g_memory_input_stream_new_from_data(kPage, strlen(kPage), NULL);
  webkit_uri_scheme_request_finish(request, stream, (gint64)strlen(kPage),
                                   "text/html");
  g_object_unref(stream);
}

static gboolean quit(gpointer window) {
  gtk_widget_destroy(GTK_WIDGET(window));
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);

  WebKitWebContext* web = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web, "bare", serve, NULL, NULL);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE,
      "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE,
      "allow-file-access-from-file-urls", FALSE,
      "allow-universal-access-from-file-urls", FALSE, NULL);
  webkit_settings_set_hardware_acceleration_policy(
      settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web, "settings", settings, NULL));
  g_object_unref(settings);
  g_object_unref(web);
  GdkRGBA bg = {0x0b / 255.0, 0x0b / 255.0, 0x0d / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &bg);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1040, 760);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(
      css, "window { background-color: rgba(11,11,13,1.000); }", -1, NULL);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                 GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  // A polite end closes the window, as the program does.
  g_unix_signal_add(SIGTERM, quit, window);

  webkit_web_view_load_uri(view, "bare://app/index.html");
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  gtk_main();
  return 0;
}
