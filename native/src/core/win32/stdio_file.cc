#include "core/stdio_file.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "core/os_error.h"
#include "core/win32/windows_error.h"

namespace kv {

StdioFile open_stdio_file(const std::filesystem::path& path,
                          FileAccess access) {
  // "N": the handle is not inheritable.
  const wchar_t* mode = access == FileAccess::kRead ? L"rbN" : L"wbN";
  _doserrno = 0;
  return StdioFile(_wfopen(path.c_str(), mode));
}

// The C runtime's fseek and ftell stop at 2 GiB (their long is 32 bits).
int64_t stdio_tell(FILE* file) { return _ftelli64(file); }

bool stdio_seek(FILE* file, int64_t offset, SeekFrom from) {
  return _fseeki64(file, offset,
                   from == SeekFrom::kStart ? SEEK_SET : SEEK_END) == 0;
}

Result<size_t> read_file_at(FILE* file, uint64_t offset,
                            std::span<unsigned char> out) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE) return Fail(os_error_text(EBADF));
  size_t done = 0;
  while (done < out.size()) {
    // On a handle opened for synchronous use the offset is the read's own.
    OVERLAPPED at{};
    const uint64_t where = offset + done;
    at.Offset = static_cast<DWORD>(where);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    const DWORD want =
        static_cast<DWORD>(std::min<size_t>(out.size() - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(handle, out.data() + done, want, &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return Fail(last_windows_error_text());
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

std::string open_error_text() {
  // The C runtime keeps the Windows error beside errno.
  const unsigned long code = _doserrno;
  if (code != 0) return windows_error_text(code);
  return os_error_text(errno);
}

void use_binary_standard_streams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace kv
