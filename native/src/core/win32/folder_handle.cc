/*
 * Opens a folder by its own handle and refuses links. hold_folder opens the path without following
 * reparse points, reads the handle's attributes, and accepts it only when opened_a_link finds no
 * link and the entry is a directory.
 */
#include "core/win32/folder_handle.h"

#include "core/win32/windows_error.h"

namespace kv {

bool opened_a_link(const BY_HANDLE_FILE_INFORMATION& info,
                   const std::wstring& path) {
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;
  // A second look by path catches the case where the handle opened a link's target rather than the
  // link itself.
  const DWORD listed = GetFileAttributesW(path.c_str());
  return listed != INVALID_FILE_ATTRIBUTES &&
         (listed & FILE_ATTRIBUTE_REPARSE_POINT);
}

Result<HANDLE> hold_folder(const std::wstring& path) {
  HANDLE handle = CreateFileW(
      path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Fail(last_windows_error_text());
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    // The error code is read before CloseHandle, which can overwrite it.
    const DWORD code = GetLastError();
    CloseHandle(handle);
    return Fail(windows_error_text(code));
  }
  DWORD refusal = ERROR_SUCCESS;
  if (opened_a_link(info, path)) {
    refusal = ERROR_CANT_ACCESS_FILE;
  } else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    refusal = ERROR_DIRECTORY;
  }
  if (refusal != ERROR_SUCCESS) {
    CloseHandle(handle);
    return Fail(windows_error_text(refusal));
  }
  return handle;
}

}  // namespace kv
