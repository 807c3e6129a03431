#include "core/win32/held_folder.h"

#include "core/win32/windows_error.h"

namespace kv {

Result<HANDLE> hold_folder(const std::wstring& path) {
  HANDLE handle = CreateFileW(
      path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return Fail(windows_error_text(GetLastError()));
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    const DWORD code = GetLastError();
    CloseHandle(handle);
    return Fail(windows_error_text(code));
  }
  // Wine opens the target of a Unix link even so; only the folder's
  // attributes by name still mark the link as a reparse point.
  const DWORD listed = GetFileAttributesW(path.c_str());
  DWORD refusal = ERROR_SUCCESS;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      (listed != INVALID_FILE_ATTRIBUTES &&
       (listed & FILE_ATTRIBUTE_REPARSE_POINT))) {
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
