// Folder walks of the pack library, judging every entry by what the
// folder listing reports, so that deep trees cost one listing per folder.
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/win32/verbatim_path.h"
#include "packs/pack_library.h"

namespace kv {
namespace {

// The mark of reparse tags that stand for another name: symbolic links
// and junctions carry it.
constexpr DWORD kNameSurrogate = 0x20000000;

bool is_dot_name(const wchar_t* name) {
  return name[0] == L'.' &&
         (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// The text after the last "." of a name, where a leading "." alone does not
// start an extension.
bool has_json_extension(std::wstring_view name) {
  const size_t dot = name.rfind(L'.');
  if (dot == std::wstring_view::npos || dot == 0) return false;
  const std::wstring_view ext = name.substr(dot + 1);
  if (ext.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    wchar_t c = ext[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != L"json"[i]) return false;
  }
  return true;
}

// A folder entry that stands for another place. Wine marks its Unix links
// to folders as reparse points with the tag 0, which no reparse point on
// Windows has; they count as links too.
bool is_link(const WIN32_FIND_DATAW& entry) {
  if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  return (entry.dwReserved0 & kNameSurrogate) != 0 || entry.dwReserved0 == 0;
}

uint64_t listed_size(const WIN32_FIND_DATAW& entry) {
  return (static_cast<uint64_t>(entry.nFileSizeHigh) << 32) |
         entry.nFileSizeLow;
}

// Calls `visit` with each entry of the folder `dir` (a verbatim path)
// except "." and ".."; a folder that can't be listed gives none.
template <class Visit>
void list_folder(const std::wstring& dir, const Visit& visit) {
  const std::wstring pattern = dir + L"\\*";
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                 FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (!is_dot_name(entry.cFileName)) visit(entry);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

// Walks the tree below `top` with a list of folders still to be listed
// instead of recursion: a verbatim path allows trees thousands of folders
// deep, deeper than a thread's stack would take.
void count_listed_folder(const std::wstring& top, uint64_t& size,
                         uint32_t& count, CountJson count_json) {
  std::vector<std::wstring> pending = {top};
  while (!pending.empty()) {
    const std::wstring dir = std::move(pending.back());
    pending.pop_back();
    list_folder(dir, [&](const WIN32_FIND_DATAW& entry) {
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !is_link(entry)) {
        pending.push_back(dir + L"\\" + entry.cFileName);
        return;
      }
      size += listed_size(entry);
      if (count_json == CountJson::kYes &&
          has_json_extension(entry.cFileName)) {
        ++count;
      }
    });
  }
}

// True when `path` is a folder once links are followed.
bool is_folder_followed(const std::wstring& path) {
  HANDLE handle =
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool folder = GetFileInformationByHandle(handle, &info) &&
                      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  CloseHandle(handle);
  return folder;
}

}  // namespace

void count_folder(const std::filesystem::path& folder, uint64_t& size,
                  uint32_t& count, CountJson count_json) {
  // The folder itself may be reached through a link; what lies in it is
  // judged without following any.
  count_listed_folder(verbatim_path(folder), size, count, count_json);
}

void count_pack_folder_rest(const std::filesystem::path& folder, uint64_t& size,
                            uint32_t& count) {
  const std::wstring dir = verbatim_path(folder);
  list_folder(dir, [&](const WIN32_FIND_DATAW& entry) {
    if (std::wstring_view(entry.cFileName) == L"presets") return;
    const std::wstring path = dir + L"\\" + entry.cFileName;
    const bool folder_entry =
        (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (folder_entry ||
        ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         is_folder_followed(path))) {
      count_listed_folder(path, size, count, CountJson::kNo);
      return;
    }
    size += listed_size(entry);
  });
}

}  // namespace kv
