// The answer of a pack installation.
#ifndef KESTROVA_PACKS_INSTALL_RESULT_H_
#define KESTROVA_PACKS_INSTALL_RESULT_H_

#include <optional>
#include <string>

#include "core/json_writer.h"
#include "packs/pack_info.h"

namespace kv {

struct InstallResult {
  PackInfo pack;
  // The version of the copy that was replaced ("" when it had none or was
  // not readable as a pack), or nullopt when there was no installed copy.
  std::optional<std::string> replaced;
};

// Writes {"pack":{...},"replaced":...}.
void serialize_install_result(const InstallResult& result, JsonWriter& w);

}  // namespace kv

#endif  // KESTROVA_PACKS_INSTALL_RESULT_H_
