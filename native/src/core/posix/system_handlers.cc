/*
 * Builds xdg-open process specs for a web address and for a folder.
 */
#include "core/system_handlers.h"

namespace kv {

ProcessSpec url_opener(const std::string& url) {
  ProcessSpec spec;
  spec.program = "xdg-open";
  spec.args = {url};
  return spec;
}

ProcessSpec folder_opener(const std::filesystem::path& folder) {
  ProcessSpec spec;
  spec.program = "xdg-open";
  spec.args = {folder.native()};
  // Only the folder opener sets kDefault; the URL opener keeps the spec's kHidden.
  spec.console = ConsoleWindow::kDefault;
  return spec;
}

}  // namespace kv
