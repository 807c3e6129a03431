// Paths that Windows takes exactly as written.
#ifndef KESTROVA_CORE_WIN32_VERBATIM_PATH_H_
#define KESTROVA_CORE_WIN32_VERBATIM_PATH_H_

#include <filesystem>
#include <string>

namespace kv {

// `path` made absolute (against the current folder) in the "\\?\" form, or
// "\\?\UNC\" for a network path: the system then neither trims names nor
// maps device names in it, and the length limit is 32,767 characters
// instead of 260. A path already in that form comes back unchanged; one
// that can't be made absolute comes back as it is.
std::wstring verbatim_path(const std::filesystem::path& path);

}  // namespace kv

#endif  // KESTROVA_CORE_WIN32_VERBATIM_PATH_H_
