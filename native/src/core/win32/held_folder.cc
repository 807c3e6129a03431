// A held folder as a folder handle opened without FILE_SHARE_DELETE: while
// it is open the folder can be neither renamed nor removed, so the
// verbatim paths below it keep naming what is in it.
#include "core/held_folder.h"

#include <windows.h>

#include <system_error>
#include <utility>

#include "core/os_error.h"
#include "core/path_text.h"
#include "core/remove_tree.h"
#include "core/win32/folder_handle.h"
#include "core/win32/verbatim_path.h"
#include "core/win32/wide.h"
#include "core/win32/windows_error.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

tl::unexpected<std::string> os_fail(DWORD code) {
  return Fail(windows_error_text(code));
}

HANDLE to_handle(std::intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

std::intptr_t from_handle(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

bool is_missing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// The verbatim path of the entry `name` of `folder`.
std::wstring entry_path(const HeldFolder& folder, std::string_view name) {
  return verbatim_path(folder.path()) + L"\\" + widen(name);
}

// Opens the folder `path` following links, held as hold_folder holds one.
Result<HANDLE> hold_folder_through_links(const std::wstring& path) {
  HANDLE handle =
      CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return os_fail(GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    const DWORD code = GetLastError();
    CloseHandle(handle);
    return os_fail(code == ERROR_SUCCESS ? ERROR_DIRECTORY : code);
  }
  return handle;
}

}  // namespace

Result<HeldFolder> HeldFolder::open(const fs::path& path, FolderCreate create,
                                    FolderLinks links) {
  auto cant_make = [](const fs::path& folder, const std::string& error) {
    return Fail("Can't make " + path_to_utf8(folder) + ": " + error);
  };
  const std::wstring verbatim = verbatim_path(path);
  if (create != FolderCreate::kNo) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (ec) return cant_make(path.parent_path(), os_error_text(ec));
    if (CreateDirectoryW(verbatim.c_str(), nullptr)) {
      if (create == FolderCreate::kIfMissingHidden)
        SetFileAttributesW(verbatim.c_str(), FILE_ATTRIBUTE_HIDDEN);
    } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
      return cant_make(path, last_windows_error_text());
    }
  }
  Result<HANDLE> held = links == FolderLinks::kRefuse
                            ? hold_folder(verbatim)
                            : hold_folder_through_links(verbatim);
  if (!held) {
    const DWORD attributes = GetFileAttributesW(verbatim.c_str());
    if (links == FolderLinks::kRefuse &&
        attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return Fail(link_refusal(path));
    }
    return cant_make(path, held.error());
  }
  return HeldFolder(path, from_handle(*held));
}

void HeldFolder::close() {
  const HANDLE handle = to_handle(std::exchange(handle_, -1));
  if (handle != INVALID_HANDLE_VALUE && handle != nullptr) CloseHandle(handle);
}

EntryKind HeldFolder::kind(std::string_view name, FolderLinks links) const {
  const std::wstring path = entry_path(*this, name);
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  if (links == FolderLinks::kRefuse) {
    // The attributes of the entry itself: a link is not followed.
    attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::kMissing;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::kOther;
  } else {
    HANDLE handle = CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return EntryKind::kMissing;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(handle, &info);
    CloseHandle(handle);
    if (!known) return EntryKind::kMissing;
    attributes = info.dwFileAttributes;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kFolder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::kOther;
  return EntryKind::kFile;
}

Result<void> HeldFolder::make_folder(std::string_view name) const {
  if (!CreateDirectoryW(entry_path(*this, name).c_str(), nullptr))
    return os_fail(GetLastError());
  return {};
}

Result<HeldFolder> HeldFolder::open_folder(std::string_view name) const {
  KV_ASSIGN_OR_RETURN(HANDLE handle, hold_folder(entry_path(*this, name)));
  return HeldFolder(item_path(name), from_handle(handle));
}

Result<OutputFile> HeldFolder::create_file(std::string_view name) const {
  // CREATE_NEW: made only where nothing is; FILE_FLAG_OPEN_REPARSE_POINT:
  // whatever else stands there is never opened through. FILE_SHARE_DELETE
  // lets the open file be renamed.
  HANDLE handle = CreateFileW(
      entry_path(*this, name).c_str(), GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return os_fail(GetLastError());
  return OutputFile(from_handle(handle));
}

Result<void> HeldFolder::remove(std::string_view name) const {
  return remove_tree(entry_path(*this, name));
}

Result<void> HeldFolder::remove_file(std::string_view name) const {
  const std::wstring path = entry_path(*this, name);
  // Deleted through a handle of the entry itself, and only when that is a
  // plain file: Wine's DeleteFileW would remove what a Unix link points to.
  HANDLE handle = CreateFileW(
      path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
      nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (is_missing(code)) return {};
    return os_fail(code);
  }
  BY_HANDLE_FILE_INFORMATION info;
  DWORD refusal = ERROR_SUCCESS;
  if (!GetFileInformationByHandle(handle, &info)) {
    refusal = GetLastError();
  } else if (opened_a_link(info, path)) {
    refusal = ERROR_CANT_ACCESS_FILE;
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    refusal = ERROR_ACCESS_DENIED;
  } else {
    FILE_DISPOSITION_INFO gone{TRUE};
    if (!SetFileInformationByHandle(handle, FileDispositionInfo, &gone,
                                    sizeof gone)) {
      refusal = GetLastError();
    }
  }
  CloseHandle(handle);
  if (refusal != ERROR_SUCCESS) return os_fail(refusal);
  return {};
}

Result<void> HeldFolder::rename(std::string_view from, const HeldFolder& to,
                                std::string_view to_name,
                                RenameMode mode) const {
  // Written through: the move is on the disk before the call returns.
  DWORD flags = MOVEFILE_WRITE_THROUGH;
  // Without MOVEFILE_REPLACE_EXISTING an existing target makes it fail.
  if (mode == RenameMode::kReplace) flags |= MOVEFILE_REPLACE_EXISTING;
  if (!MoveFileExW(entry_path(*this, from).c_str(),
                   entry_path(to, to_name).c_str(), flags)) {
    return os_fail(GetLastError());
  }
  return {};
}

Result<Exchange> HeldFolder::exchange(std::string_view, const HeldFolder&,
                                      std::string_view) const {
  // Windows has no atomic exchange of two folders: the installer swaps
  // with two renames, and the recovery of the work area mends a process
  // that ended between them.
  return Exchange::kUnsupported;
}

Result<void> HeldFolder::sync() const { return {}; }

Result<void> HeldFolder::sync_file_system() const { return {}; }

std::vector<std::string> HeldFolder::names() const {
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
