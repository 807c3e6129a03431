/*
 * Writes an install result as a JSON object, with replaced as a string or null.
 */
#include "packs/install_result.h"

namespace kv {

void serialize_install_result(const InstallResult& result, JsonWriter& w) {
  w.begin_object();
  w.key("pack");
  serialize_pack_info(result.pack, w);
  w.key("replaced");
  if (result.replaced) {
    w.string(*result.replaced);
  } else {
    w.null();
  }
  w.end_object();
}

}  // namespace kv
