/*
 * Builds process specs that hand a URL to the system's protocol handler through rundll32 with its
 * console hidden, or open a folder in Explorer.
 */
#include "core/system_handlers.h"

#include "core/path_text.h"

namespace kv {

ProcessSpec url_opener(const std::string& url) {
  ProcessSpec spec;
  spec.program = "rundll32.exe";
  spec.args = {"url.dll,FileProtocolHandler", url};
  spec.console = ConsoleWindow::kHidden;
  return spec;
}

ProcessSpec folder_opener(const std::filesystem::path& folder) {
  ProcessSpec spec;
  spec.program = "explorer.exe";
  spec.args = {path_to_utf8(folder)};
  spec.console = ConsoleWindow::kDefault;
  return spec;
}

}  // namespace kv
