#include "bridge/second_instance.h"

#include "bridge/events.h"
#include "bridge/startup_files.h"

namespace kv {

void on_second_instance(AppHandle& app,
                        const std::vector<std::string>& arguments,
                        const std::string& /*working_folder*/) {
  app.show_main_window();
  std::vector<std::string> packs = pack_args(arguments);
  if (!packs.empty()) (void)app.emit("open-files", json_string_array(packs));
}

}  // namespace kv
