#include "context/permissions.h"

#include <algorithm>
#include <initializer_list>

namespace kv {

bool PermissionTable::allows(std::string_view operation,
                             std::string_view window, PageOrigin origin) const {
  if (origin != PageOrigin::kOwn) return false;
  for (const PermissionEntry& e : entries) {
    if (e.operation != operation) continue;
    return std::find(e.windows.begin(), e.windows.end(), window) !=
           e.windows.end();
  }
  return false;
}

PermissionTable default_permissions() {
  // The whole table in one place. What the page uses is events.listen; the
  // rest is the shell's default grant of read-only and harmless operations.
  // Absent on purpose: everything that creates, moves, resizes, retitles,
  // closes, shows, hides or themes a window or the application, the default
  // window icon, the web view's stored data, and the whole dialog area
  // (dialog.message, dialog.ask, dialog.confirm, dialog.open, dialog.save),
  // which only native code uses.
  static constexpr std::initializer_list<const char*> kGranted = {
      // application (8)
      "app.version",
      "app.name",
      "app.shell_version",
      "app.identifier",
      "app.bundle_type",
      "app.supports_multiple_windows",
      "app.register_listener",
      "app.remove_listener",
      // events (4)
      "events.listen",
      "events.unlisten",
      "events.emit",
      "events.emit_to",
      // images (5)
      "image.new",
      "image.from_bytes",
      "image.from_path",
      "image.rgba",
      "image.size",
      // menus (22)
      "menu.new",
      "menu.create_default",
      "menu.items",
      "menu.get",
      "menu.text",
      "menu.is_enabled",
      "menu.is_checked",
      "menu.append",
      "menu.prepend",
      "menu.insert",
      "menu.remove",
      "menu.remove_at",
      "menu.popup",
      "menu.set_text",
      "menu.set_icon",
      "menu.set_accelerator",
      "menu.set_enabled",
      "menu.set_checked",
      "menu.set_as_app_menu",
      "menu.set_as_window_menu",
      "menu.set_as_help_menu",
      "menu.set_as_windows_menu",
      // paths (8)
      "path.resolve_directory",
      "path.resolve",
      "path.normalize",
      "path.join",
      "path.dirname",
      "path.extname",
      "path.basename",
      "path.is_absolute",
      // resources (1)
      "resources.close",
      // tray (12)
      "tray.new",
      "tray.find",
      "tray.remove",
      "tray.set_icon",
      "tray.set_menu",
      "tray.set_tooltip",
      "tray.set_title",
      "tray.set_visible",
      "tray.set_temp_dir",
      "tray.set_icon_as_template",
      "tray.set_menu_on_left_click",
      "tray.set_show_menu_on_left_click",
      // web views (4)
      "webview.list",
      "webview.position",
      "webview.size",
      "webview.toggle_devtools",
      // windows (28)
      "window.list",
      "window.label",
      "window.get_by_label",
      "window.title",
      "window.theme",
      "window.scale_factor",
      "window.inner_position",
      "window.outer_position",
      "window.inner_size",
      "window.outer_size",
      "window.cursor_position",
      "window.current_monitor",
      "window.primary_monitor",
      "window.monitor_from_point",
      "window.available_monitors",
      "window.is_fullscreen",
      "window.is_minimized",
      "window.is_maximized",
      "window.is_focused",
      "window.is_decorated",
      "window.is_resizable",
      "window.is_maximizable",
      "window.is_minimizable",
      "window.is_closable",
      "window.is_visible",
      "window.is_enabled",
      "window.is_always_on_top",
      "window.toggle_maximize",
  };
  PermissionTable table;
  table.entries.reserve(kGranted.size());
  for (const char* op : kGranted) table.entries.push_back({op, {"main"}});
  return table;
}

}  // namespace kv
