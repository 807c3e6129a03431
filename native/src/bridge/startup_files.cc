#include "bridge/startup_files.h"

#include <filesystem>
#include <system_error>

#include "bridge/shown_path.h"
#include "core/path_text.h"
#include "core/text.h"

namespace kv {

bool is_pack_arg(std::string_view argument) {
  if (argument.size() < 7) return false;
  if (ascii_lower(argument.substr(argument.size() - 7)) != ".kvpack")
    return false;
  std::error_code ec;
  if (std::filesystem::is_regular_file(path_from_utf8(argument), ec))
    return true;
  // A name shown with U+FFFD (a later start's arguments arrive as text)
  // names its file only once found again. One that can't be told from
  // another is kept all the same: its card then says that the name can't
  // be read, rather than the file going missing without a word.
  Result<std::string> found = find_shown_path(argument);
  if (!found) return true;
  return *found != argument &&
         std::filesystem::is_regular_file(path_from_utf8(*found), ec);
}

std::vector<std::string> pack_args(const std::vector<std::string>& arguments) {
  std::vector<std::string> out;
  // Kept as the page will see them: U+FFFD for bytes that are not UTF-8,
  // which find_shown_path later turns back into the file.
  for (size_t i = 1; i < arguments.size(); ++i)
    if (is_pack_arg(arguments[i])) out.push_back(utf8_lossy(arguments[i]));
  return out;
}

std::vector<std::string> StartupFiles::take() {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.swap(files_);
  return out;
}

}  // namespace kv
