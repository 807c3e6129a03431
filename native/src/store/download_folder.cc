#include "store/download_folder.h"

#include <utility>

#include "packs/pack_library.h"

namespace kv {
namespace {

constexpr std::string_view kFreshEnd = ".new";

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// True when `entry` is "{name}.{digits}-{digits}.new": a fresh file of
// create_file's for `name`.
bool is_fresh_file_of(std::string_view entry, std::string_view name) {
  if (!entry.starts_with(name) || !entry.ends_with(kFreshEnd)) return false;
  entry.remove_prefix(name.size());
  entry.remove_suffix(kFreshEnd.size());
  if (!entry.starts_with('.')) return false;
  entry.remove_prefix(1);
  const size_t dash = entry.find('-');
  return dash != std::string_view::npos && is_digits(entry.substr(0, dash)) &&
         is_digits(entry.substr(dash + 1));
}

}  // namespace

Result<DownloadFolder> DownloadFolder::open(const std::filesystem::path& path) {
  KV_ASSIGN_OR_RETURN(HeldFolder folder,
                      HeldFolder::open(path, FolderCreate::kIfMissing));
  return DownloadFolder(std::move(folder));
}

Result<OutputFile> DownloadFolder::create_file(const std::string& name) {
  for (const std::string& entry : folder_.names()) {
    if (is_fresh_file_of(entry, name)) (void)folder_.remove_file(entry);
  }
  // Made where nothing is, then moved over whatever has the name: a link
  // there is replaced, never followed. Deleting that entry first would not
  // do on Windows: Wine's DeleteFileW removes what a Unix link points to.
  const std::string fresh =
      name + "." + unique_suffix() + std::string(kFreshEnd);
  KV_ASSIGN_OR_RETURN(OutputFile file, folder_.create_file(fresh));
  if (auto moved = folder_.rename(fresh, folder_, name, RenameMode::kReplace);
      !moved) {
    (void)file.close();
    (void)folder_.remove_file(fresh);
    return Fail(std::move(moved).error());
  }
  return file;
}

Result<void> DownloadFolder::remove_file(const std::string& name) {
  return folder_.remove_file(name);
}

Result<void> DownloadFolder::rename_file(const std::string& from,
                                         const std::string& to) {
  return folder_.rename(from, folder_, to, RenameMode::kReplace);
}

}  // namespace kv
