#include "bridge/startup_files.h"

#include <filesystem>
#include <system_error>

#include "core/path_text.h"
#include "core/text.h"

namespace kv {

bool is_pack_arg(std::string_view argument) {
  if (argument.size() < 7) return false;
  if (ascii_lower(argument.substr(argument.size() - 7)) != ".kvpack")
    return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(path_from_utf8(argument), ec);
}

std::vector<std::string> pack_args(const std::vector<std::string>& arguments) {
  std::vector<std::string> out;
  for (size_t i = 1; i < arguments.size(); ++i)
    if (is_pack_arg(arguments[i])) out.push_back(arguments[i]);
  return out;
}

std::vector<std::string> StartupFiles::take() {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.swap(files_);
  return out;
}

}  // namespace kv
