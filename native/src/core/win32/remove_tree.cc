// Tree removal by verbatim paths that never grow with the tree's depth:
// folders are moved up into the tree's top folder as they are reached.
#include "core/remove_tree.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "core/win32/verbatim_path.h"
#include "core/win32/windows_error.h"

namespace kv {
namespace {

// The first failure of a removal that goes on past failures.
class FirstFailure {
 public:
  // Notes GetLastError() as it stands.
  void note() {
    if (code_ == ERROR_SUCCESS) code_ = GetLastError();
  }
  Result<void> result() const {
    if (code_ != ERROR_SUCCESS) return Fail(windows_error_text(code_));
    return {};
  }

 private:
  DWORD code_ = ERROR_SUCCESS;
};

struct Entry {
  std::wstring name;
  DWORD attributes;
  // A folder in its own right; junctions, links to folders and every other
  // reparse point are removed as themselves.
  bool folder() const {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  }
};

std::vector<Entry> list_entries(const std::wstring& dir,
                                FirstFailure& failure) {
  std::vector<Entry> entries;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic,
                                 &found, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) failure.note();
    return entries;
  }
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..")
      entries.push_back({std::wstring(name), found.dwFileAttributes});
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return entries;
}

// Removes one file, or one link of any kind, as itself. Read-only files
// can't be deleted until the flag is cleared.
bool remove_entry(const std::wstring& path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    // A junction or a link to a folder goes with RemoveDirectoryW, which
    // never touches its target; Wine's Unix links go with DeleteFileW.
    return RemoveDirectoryW(path.c_str()) || DeleteFileW(path.c_str());
  }
  return DeleteFileW(path.c_str());
}

bool remove_folder(const std::wstring& path, DWORD attributes) {
  if (RemoveDirectoryW(path.c_str())) return true;
  if (!(attributes & FILE_ATTRIBUTE_READONLY)) return false;
  SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  return RemoveDirectoryW(path.c_str());
}

// A name that nothing in `dir` has yet, for a folder moved up into it.
std::wstring free_name(const std::wstring& dir, uint64_t& counter) {
  for (;;) {
    std::wstring name = L"~" + std::to_wstring(counter++);
    if (GetFileAttributesW((dir + L"\\" + name).c_str()) ==
        INVALID_FILE_ATTRIBUTES) {
      return name;
    }
  }
}

// Empties the folder `top`. Each pass removes the files of every folder in
// `top` and moves that folder's own folders up into `top`, then removes
// the folder; so a chain of any depth goes in one pass per level with no
// path longer than two names below `top`. Passes end when one changes
// nothing, so what can't be removed ends the work instead of repeating it.
void empty_folder(const std::wstring& top, FirstFailure& failure) {
  uint64_t counter = 0;
  for (;;) {
    bool changed = false;
    for (const Entry& e : list_entries(top, failure)) {
      const std::wstring path = top + L"\\" + e.name;
      if (!e.folder()) {
        if (remove_entry(path, e.attributes))
          changed = true;
        else
          failure.note();
        continue;
      }
      for (const Entry& inner : list_entries(path, failure)) {
        const std::wstring inner_path = path + L"\\" + inner.name;
        const bool done =
            inner.folder()
                ? MoveFileExW(inner_path.c_str(),
                              (top + L"\\" + free_name(top, counter)).c_str(),
                              0)
                : remove_entry(inner_path, inner.attributes);
        if (done)
          changed = true;
        else
          failure.note();
      }
      if (remove_folder(path, e.attributes))
        changed = true;
      else
        failure.note();
    }
    if (!changed) return;
  }
}

}  // namespace

Result<void> remove_tree(const std::filesystem::path& path) {
  // The standard library of this compiler follows junctions and links to
  // folders while it removes a tree, which would empty their targets.
  const std::wstring top = verbatim_path(path);
  const DWORD attributes = GetFileAttributesW(top.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
    return Fail(windows_error_text(code));
  }
  FirstFailure failure;
  if (!Entry{L"", attributes}.folder()) {
    if (!remove_entry(top, attributes)) failure.note();
    return failure.result();
  }
  empty_folder(top, failure);
  if (!remove_folder(top, attributes)) failure.note();
  return failure.result();
}

}  // namespace kv
