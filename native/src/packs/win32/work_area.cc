// A work area as a held folder handle: while it is open the folder can be
// neither renamed nor removed, so the verbatim paths below it keep naming
// what is in it.
#include "packs/work_area.h"

#include <windows.h>

#include <system_error>

#include "core/os_error.h"
#include "core/path_text.h"
#include "core/win32/held_folder.h"
#include "core/win32/wide.h"
#include "core/win32/windows_error.h"
#include "packs/remove_tree.h"
#include "packs/win32/verbatim_path.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

std::wstring verbatim_item(const WorkArea& area, std::string_view name) {
  return verbatim_path(area.path()) + L"\\" + widen(name);
}

}  // namespace

Result<std::shared_ptr<const WorkArea>> WorkArea::open(const fs::path& path,
                                                       AreaCreate create) {
  auto cant_make = [](const fs::path& folder, const std::string& error) {
    return Fail("Can't make " + path_to_utf8(folder) + ": " + error);
  };
  const std::wstring verbatim = verbatim_path(path);
  if (create == AreaCreate::kYes) {
    // The folders above may well be links (a packs folder on another
    // disk); only the area itself must be a folder of its own.
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (ec) return cant_make(path.parent_path(), os_error_text(ec));
    if (CreateDirectoryW(verbatim.c_str(), nullptr)) {
      // A folder of the program's own, among the user's packs.
      SetFileAttributesW(verbatim.c_str(), FILE_ATTRIBUTE_HIDDEN);
    } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
      return cant_make(path, last_windows_error_text());
    }
  }
  auto held = hold_folder(verbatim);
  if (!held) return cant_make(path, held.error());
  return std::shared_ptr<const WorkArea>(
      new WorkArea(path, reinterpret_cast<std::intptr_t>(*held)));
}

WorkArea::~WorkArea() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

bool WorkArea::has(std::string_view name) const {
  // The attributes of the entry itself: a link is not followed.
  return GetFileAttributesW(verbatim_item(*this, name).c_str()) !=
         INVALID_FILE_ATTRIBUTES;
}

Result<void> WorkArea::make_folder(std::string_view name) const {
  if (!CreateDirectoryW(verbatim_item(*this, name).c_str(), nullptr))
    return Fail(last_windows_error_text());
  return {};
}

Result<void> WorkArea::remove(std::string_view name) const {
  return remove_tree(verbatim_item(*this, name));
}

std::vector<std::string> WorkArea::names() const {
  std::vector<std::string> names;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileExW((verbatim_path(path_) + L"\\*").c_str(),
                                 FindExInfoBasic, &entry, FindExSearchNameMatch,
                                 nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring_view name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(narrow(name));
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return names;
}

}  // namespace kv
