#include "core/small_file.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "core/path_text.h"
#include "core/win32/windows_error.h"

namespace kv {
namespace {

// Closes the handle when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

}  // namespace

Result<std::string> read_small_file(const std::filesystem::path& path,
                                    size_t max_bytes) {
  const std::string prefix = "Can't read " + path_to_utf8(path) + ": ";
  // Other writers and deleters are let in: the panel may rewrite the file
  // while it is read, and then the bound below still holds.
  Handle file(
      CreateFileW(path.c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE)
    return Fail(prefix + last_windows_error_text());
  // Pipes, consoles and devices are never read, so none can block or
  // stream without end.
  if (GetFileType(file.get()) != FILE_TYPE_DISK)
    return Fail(prefix + "not a regular file");
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info))
    return Fail(prefix + last_windows_error_text());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    return Fail(prefix + "not a regular file");
  const unsigned long long size =
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) |
      info.nFileSizeLow;
  if (size > max_bytes)
    return Fail(prefix + "larger than " + std::to_string(max_bytes) + " bytes");

  std::string bytes(static_cast<size_t>(size), '\0');
  size_t used = 0;
  for (;;) {
    // One byte beyond the bound tells a file that grew too large.
    if (used == bytes.size()) {
      if (used > max_bytes) break;
      bytes.resize(std::min(max_bytes + 1, std::max<size_t>(used * 2, 4096)));
    }
    const DWORD chunk =
        static_cast<DWORD>(std::min<size_t>(bytes.size() - used, 1u << 20));
    DWORD n = 0;
    if (!ReadFile(file.get(), bytes.data() + used, chunk, &n, nullptr))
      return Fail(prefix + last_windows_error_text());
    if (n == 0) break;
    used += n;
  }
  if (used > max_bytes)
    return Fail(prefix + "larger than " + std::to_string(max_bytes) + " bytes");
  bytes.resize(used);
  return bytes;
}

}  // namespace kv
