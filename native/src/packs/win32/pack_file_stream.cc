#include "packs/pack_file_stream.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include "core/win32/windows_error.h"

namespace kv {

tl::expected<StdioFile, ZipArchive::OpenError> open_pack_stream(
    const std::filesystem::path& path) {
  using OpenError = ZipArchive::OpenError;
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, so that it is told
  // apart below instead of failing as "access denied".
  HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return tl::unexpected(
        OpenError{OpenError::kFile, last_windows_error_text()});
  // Pipes, consoles and devices are never read, so none can block or
  // stream without end.
  BY_HANDLE_FILE_INFORMATION info;
  const bool disk_file = GetFileType(handle) == FILE_TYPE_DISK &&
                         GetFileInformationByHandle(handle, &info) &&
                         !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  if (!disk_file) {
    CloseHandle(handle);
    return tl::unexpected(OpenError{OpenError::kNotFile, ""});
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                 _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return tl::unexpected(
        OpenError{OpenError::kFile, last_windows_error_text()});
  }
  FILE* file = _fdopen(fd, "rb");
  if (file == nullptr) {
    _close(fd);
    return tl::unexpected(
        OpenError{OpenError::kFile, last_windows_error_text()});
  }
  return StdioFile(file);
}

}  // namespace kv
