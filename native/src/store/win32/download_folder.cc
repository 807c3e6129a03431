/*
 * Windows side of DownloadFolder. It creates the downloads folder when absent and keeps a handle
 * on it from hold_folder for the object's life. It makes, removes and renames files by joining
 * names to the held path. The handle is kept as an intptr_t; a moved-from object is left with
 * INVALID_HANDLE_VALUE, so only one owner ever closes it.
 */
#include "store/download_folder.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <cerrno>
#include <utility>

#include "core/os_error.h"
#include "core/win32/held_folder.h"
#include "core/win32/wide.h"
#include "core/win32/windows_error.h"
#include "packs/pack_library.h"

namespace kv {
namespace {

// Turns a Windows error code into the failure's text.
tl::unexpected<std::string> os_fail(DWORD code) {
  return Fail(windows_error_text(code));
}

HANDLE to_handle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

intptr_t from_handle(HANDLE handle) {
  return reinterpret_cast<intptr_t>(handle);
}

bool is_missing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

}  // namespace

Result<DownloadFolder> DownloadFolder::open_made(
    const std::filesystem::path& path) {
  const std::wstring wide = path.native();
  // A folder that already exists is accepted, so opening the folder a second time works.
  if (!CreateDirectoryW(wide.c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS)
    return os_fail(GetLastError());
  KV_ASSIGN_OR_RETURN(HANDLE handle, hold_folder(wide));
  return DownloadFolder(path, from_handle(handle));
}

DownloadFolder::DownloadFolder(DownloadFolder&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, from_handle(INVALID_HANDLE_VALUE))) {
}

DownloadFolder& DownloadFolder::operator=(DownloadFolder&& other) noexcept {
  // Without this check, close() would shut the handle before it was taken over from itself.
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, from_handle(INVALID_HANDLE_VALUE));
  }
  return *this;
}

DownloadFolder::~DownloadFolder() { close(); }

void DownloadFolder::close() {
  // The handle is swapped out before it is closed, so a second close(), or the destructor after
  // close(), finds INVALID_HANDLE_VALUE and does nothing.
  const HANDLE handle =
      to_handle(std::exchange(handle_, from_handle(INVALID_HANDLE_VALUE)));
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

Result<StdioFile> DownloadFolder::create_file(const std::string& name) {
  const std::wstring folder = path_.native() + L"\\";
  const std::wstring path = folder + widen(name);
  // Made under a name of its own where nothing is (CREATE_NEW), then moved
  // over whatever has the name: a link there is replaced, never followed.
  // Deleting that entry first would not do: Wine's DeleteFileW removes what
  // a Unix link points to. The handle allows the move while it is open and
  // is not inheritable.
  const std::wstring fresh = path + L"." + widen(unique_suffix()) + L".new";
  HANDLE handle = CreateFileW(
      fresh.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (handle == INVALID_HANDLE_VALUE) return os_fail(GetLastError());
  if (!MoveFileExW(fresh.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD code = GetLastError();
    CloseHandle(handle);
    // On a failed move, the handle is closed and the fresh file deleted, so nothing is left under
    // the temporary name.
    DeleteFileW(fresh.c_str());
    return os_fail(code);
  }
  // On success the C runtime descriptor owns the handle, which is why later failures close fd and
  // not the handle; on failure the handle is still this code's to close.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                 _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return Fail(os_error_text(errno));
  }
  StdioFile file(_fdopen(fd, "wb"));
  if (!file) {
    // errno is saved before _close, which may change it.
    const int code = errno;
    _close(fd);  // closes the handle too
    return Fail(os_error_text(code));
  }
  return file;
}

Result<void> DownloadFolder::remove_file(const std::string& name) {
  const std::wstring path = path_.native() + L"\\" + widen(name);
  // A missing file counts as removed, so removing twice succeeds.
  if (!DeleteFileW(path.c_str()) && !is_missing(GetLastError()))
    return os_fail(GetLastError());
  return {};
}

Result<void> DownloadFolder::rename_file(const std::string& from,
                                         const std::string& to) {
  const std::wstring folder = path_.native() + L"\\";
  const std::wstring source = folder + widen(from);
  const std::wstring target = folder + widen(to);
  // MOVEFILE_REPLACE_EXISTING lets the finished file replace an earlier file of the target name.
  if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
    return os_fail(GetLastError());
  return {};
}

}  // namespace kv
