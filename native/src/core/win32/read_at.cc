/*
 * Reads a stdio FILE at a given byte offset, and reports its size, through the Windows handle
 * behind its C runtime descriptor. read_at loops until the span is full or the file ends, so its
 * count falls short only at end of file.
 */
#include "core/read_at.h"

#include <io.h>
#include <windows.h>

#include <algorithm>

#include "core/win32/windows_error.h"

namespace kv {

Result<size_t> read_at(FILE* file, uint64_t offset, std::span<char> out) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  size_t got = 0;
  while (got < out.size()) {
    // The OVERLAPPED offset names the place to read from.
    OVERLAPPED at{};
    const uint64_t where = offset + got;
    at.Offset = static_cast<DWORD>(where);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    const DWORD want =
        static_cast<DWORD>(std::min<size_t>(out.size() - got, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(handle, out.data() + got, want, &n, &at)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      return Fail(windows_error_text(error));
    }
    if (n == 0) break;
    got += n;
  }
  return got;
}

Result<uint64_t> file_size(FILE* file) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle, &size)) return Fail(last_windows_error_text());
  return static_cast<uint64_t>(size.QuadPart);
}

}  // namespace kv
