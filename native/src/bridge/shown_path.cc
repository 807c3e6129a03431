/*
 * Recovers a real path from page text in which unreadable name bytes were shown as U+FFFD. Each
 * component holding the replacement is looked up by listing its parent folder and comparing every
 * entry's shown form. A unique match replaces that component, and several matches reject the whole
 * path. A process-wide observer, guarded by a mutex, is told of each folder listed.
 */
#include "bridge/shown_path.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "core/path_text.h"
#include "core/text.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

bool has_replacement(std::string_view text) {
  return text.find(kReplacementCharacter) != std::string_view::npos;
}

tl::unexpected<std::string> unreadable_name(std::string_view text) {
  return Fail("Can't open " + std::string(text) +
              ": its name can't be read. Rename the file and add it again.");
}

std::mutex observer_mu;
std::function<void(const fs::path&)>& listing_observer() {
  static auto* observer = new std::function<void(const fs::path&)>;
  return *observer;
}

void tell_observer(const fs::path& folder) {
  std::function<void(const fs::path&)> observer;
  {
    std::lock_guard lock(observer_mu);
    // The observer is copied under the lock and called outside it, so an observer may itself call
    // observe_folder_listing without deadlock.
    observer = listing_observer();
  }
  if (observer) observer(folder);
}

// The one name in `folder` that is shown as `shown`; nullopt when there is
// none or the folder can't be listed; `*several` when there are more.
std::optional<fs::path> find_name(const fs::path& folder,
                                  const std::string& shown, bool* several) {
  tell_observer(folder);
  std::optional<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    fs::path name = it->path().filename();
    if (path_to_utf8(name) != shown) continue;
    if (found) {
      *several = true;
      return std::nullopt;
    }
    found = std::move(name);
  }
  return found;
}

}  // namespace

Result<std::string> find_shown_path(std::string_view text) {
  // Text without U+FFFD is taken as the path itself, and no folder is listed.
  if (!has_replacement(text)) return std::string(text);
  fs::path found;
  bool replaced = false;
  for (const fs::path& part : path_from_utf8(text)) {
    const std::string shown = path_to_utf8(part);
    if (!has_replacement(shown)) {
      found /= part;
      continue;
    }
    bool several = false;
    std::optional<fs::path> name =
        find_name(found.empty() ? fs::path(".") : found, shown, &several);
    if (several) return unreadable_name(text);
    replaced = replaced || name.has_value();
    // An unmatched part is kept as shown, and the walk goes on.
    found /= name ? *name : part;
  }
  // Nothing found: the text as it came, for the messages of opening it.
  if (!replaced) return std::string(text);
  // If the rebuilt path has no exact text form, the name is reported as unreadable.
  std::optional<std::string> exact = path_to_exact_text(found);
  if (!exact) return unreadable_name(text);
  return *exact;
}

void observe_folder_listing(std::function<void(const fs::path&)> observer) {
  std::lock_guard lock(observer_mu);
  listing_observer() = std::move(observer);
}

}  // namespace kv
