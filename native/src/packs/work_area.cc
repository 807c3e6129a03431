#include "packs/work_area.h"

#include "core/path_text.h"

namespace kv {

std::filesystem::path WorkArea::item_path(std::string_view name) const {
  return path_ / path_from_utf8(name);
}

}  // namespace kv
