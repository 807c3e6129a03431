#include "packs/remove_tree.h"

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "packs/win32/verbatim_path.h"

namespace kv {
namespace {

bool is_dot_name(const wchar_t* name) {
  return name[0] == L'.' &&
         (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// Removes one file, or one link of any kind, as itself. Read-only files
// can't be deleted until the flag is cleared.
void remove_entry(const std::wstring& path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    // A junction or a link to a folder goes with RemoveDirectoryW, which
    // never touches its target; Wine's Unix links go with DeleteFileW.
    if (!RemoveDirectoryW(path.c_str())) DeleteFileW(path.c_str());
  } else {
    DeleteFileW(path.c_str());
  }
}

}  // namespace

void remove_tree(const std::filesystem::path& path) {
  // The standard library of this compiler follows junctions and links to
  // folders while it removes a tree, which would empty their targets.
  const std::wstring top = verbatim_path(path);
  const DWORD top_attributes = GetFileAttributesW(top.c_str());
  if (top_attributes == INVALID_FILE_ATTRIBUTES) return;
  if (!(top_attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (top_attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    remove_entry(top, top_attributes);
    return;
  }
  // Folders still to be emptied, each with whether it was listed already:
  // a folder is removed once everything below it has been.
  std::vector<std::pair<std::wstring, bool>> pending = {{top, false}};
  while (!pending.empty()) {
    auto& [dir, listed] = pending.back();
    if (listed) {
      if (!RemoveDirectoryW(dir.c_str())) {
        SetFileAttributesW(dir.c_str(), FILE_ATTRIBUTE_NORMAL);
        RemoveDirectoryW(dir.c_str());
      }
      pending.pop_back();
      continue;
    }
    listed = true;
    const std::wstring parent = dir;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileExW((parent + L"\\*").c_str(), FindExInfoBasic,
                                   &entry, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) continue;
    std::vector<std::wstring> folders;
    do {
      if (is_dot_name(entry.cFileName)) continue;
      std::wstring child = parent + L"\\" + entry.cFileName;
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        folders.push_back(std::move(child));
      } else {
        remove_entry(child, entry.dwFileAttributes);
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    for (std::wstring& folder : folders)
      pending.emplace_back(std::move(folder), false);
  }
}

}  // namespace kv
