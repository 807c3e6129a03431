// Command bodies that show native dialogs.
#ifndef KESTROVA_BRIDGE_DIALOGS_H_
#define KESTROVA_BRIDGE_DIALOGS_H_

#include <string>
#include <vector>

#include "bridge/app_handle.h"

namespace kv {

// pick_packs: the open-file dialog "Add Kestrova packs" for *.kvpack, several
// files; the chosen paths as texts in the dialog's order, {} on cancel.
// Blocks its worker thread while the dialog is open.
std::vector<std::string> pick_packs(AppHandle& app);

// confirm: a warning dialog with the buttons `ok` and "Cancel"; true only
// when `ok` was pressed.
bool confirm(AppHandle& app, const std::string& title,
             const std::string& message, const std::string& ok);

}  // namespace kv

#endif  // KESTROVA_BRIDGE_DIALOGS_H_
