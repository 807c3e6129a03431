// Telling from tasklist's output whether After Effects runs.
#ifndef KESTROVA_PRODUCT_AE_RUNNING_H_
#define KESTROVA_PRODUCT_AE_RUNNING_H_

#include <string_view>

#include "core/process.h"

namespace kv {

// The query: tasklist /FI "IMAGENAME eq AfterFX.exe" /NH, found on the
// program search path, without a console window, standard input null and
// both output streams piped.
ProcessSpec tasklist_spec();

// True when `output` (tasklist's standard output, any bytes) names
// afterfx.exe anywhere, ignoring the case of ASCII letters. Bytes that are
// not UTF-8 never stop the search.
bool names_after_effects(std::string_view output);

}  // namespace kv

#endif  // KESTROVA_PRODUCT_AE_RUNNING_H_
