// What the running instance does when a later start hands over.
#ifndef KESTROVA_BRIDGE_SECOND_INSTANCE_H_
#define KESTROVA_BRIDGE_SECOND_INSTANCE_H_

#include <string>
#include <vector>

#include "bridge/app_handle.h"

namespace kv {

// Brings the window "main" back (restored, raised, focused) and emits
// "open-files" with pack_args(arguments) when that list is not empty.
// `working_folder` is not used: relative paths are tested against this
// instance's own working folder and passed on as they stand. UI thread.
void on_second_instance(AppHandle& app,
                        const std::vector<std::string>& arguments,
                        const std::string& working_folder);

}  // namespace kv

#endif  // KESTROVA_BRIDGE_SECOND_INSTANCE_H_
