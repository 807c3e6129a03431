/*
 * Builds native dialog specs and hands them to the app handle; the open dialog's result becomes
 * page text, and the message dialog's answer becomes a single bool.
 */
#include "bridge/dialogs.h"

#include "bridge/events.h"

namespace kv {

std::vector<std::string> pick_packs(AppHandle& app) {
  OpenDialogSpec spec;
  spec.title = "Add Kestrova packs";
  spec.filter_name = "Kestrova packs";
  spec.extensions = {"kvpack"};
  spec.default_extension = "kvpack";
  spec.selection = Selection::kMultiple;
  std::optional<std::vector<std::filesystem::path>> chosen =
      app.show_open_dialog(spec);
  std::vector<std::string> out;
  if (!chosen) return out;
  // Empty paths in the dialog's result are dropped, so the list can be shorter than the selection.
  for (const auto& p : *chosen)
    if (!p.empty()) out.push_back(path_text(p));
  return out;
}

bool confirm(AppHandle& app, const std::string& title,
             const std::string& message, const std::string& ok) {
  MessageDialogSpec spec{title, message, ok, "Cancel"};
  return app.show_message_dialog(spec) == MessageAnswer::kOk;
}

}  // namespace kv
