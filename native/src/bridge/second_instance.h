// What the running instance does when a later start hands over.
#ifndef KESTROVA_BRIDGE_SECOND_INSTANCE_H_
#define KESTROVA_BRIDGE_SECOND_INSTANCE_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/app_handle.h"

namespace kv {

// The later start's arguments as its user meant them: each relative
// argument after argument 0 joined to `working_folder`, the folder that
// start ran in. Argument 0 and absolute arguments pass unchanged. When the
// working folder is not an absolute path (unknown: empty) the relative
// arguments are left out, since here they would name files of this
// instance's folder instead. Touches no file.
std::vector<std::string> resolve_later_arguments(
    const std::vector<std::string>& arguments, std::string_view working_folder);

// Brings the window "main" back (restored, raised, focused) at once; then,
// on the blocking pool, emits "open-files" with the pack files among the
// later start's arguments (pack_args of resolve_later_arguments) when
// there is one, then calls `done` when given. Finding the files asks the
// disk about each, and lists folders for a name shown with U+FFFD: on a
// slow network folder that would freeze the window. Hand-overs are looked
// at one after the other, so that the page gets their files in the order
// they came. UI thread.
void on_second_instance(const AppPtr& app,
                        const std::vector<std::string>& arguments,
                        const std::string& working_folder,
                        std::function<void()> done);

}  // namespace kv

#endif  // KESTROVA_BRIDGE_SECOND_INSTANCE_H_
