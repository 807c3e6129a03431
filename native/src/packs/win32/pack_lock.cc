// Lock files held as files opened without sharing: while a job has its
// lock file open no other open of it succeeds, in this process or another,
// and the system closes the handle when the process ends however it ends.
// The holder marks the file for deletion before it closes it, so a lock
// file goes with its lock.
#include "packs/pack_lock.h"

#include <windows.h>

#include <utility>

#include "core/win32/windows_error.h"

namespace kv {
namespace {

// How long an open refused as "access denied" is retried: a lock file
// being deleted by its last holder gives that for a moment; a lock file
// that can't be opened at all gives it for ever.
constexpr int kDeniedRetries = 250;
constexpr DWORD kRetryMillis = 20;

HANDLE handle_of(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

Result<std::optional<PackLock>> take_lock_file(
    const std::filesystem::path& path, LockWait wait) {
  int denied = 0;
  for (;;) {
    HANDLE h =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      return std::optional<PackLock>(
          PackLock(path, reinterpret_cast<intptr_t>(h)));
    }
    const DWORD code = GetLastError();
    const bool busy =
        code == ERROR_SHARING_VIOLATION ||
        (code == ERROR_ACCESS_DENIED && ++denied < kDeniedRetries);
    if (!busy) return Fail(windows_error_text(code));
    if (wait == LockWait::kDontWait) return std::optional<PackLock>();
    Sleep(kRetryMillis);
  }
}

void PackLock::release() {
  if (handle_ == -1) return;
  HANDLE h = handle_of(std::exchange(handle_, -1));
  FILE_DISPOSITION_INFO gone{TRUE};
  SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
  CloseHandle(h);
}

Result<void> PackLock::write_note(std::string_view note) {
  HANDLE h = handle_of(handle_);
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(h, start, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
    return Fail(last_windows_error_text());
  }
  DWORD written = 0;
  if (!WriteFile(h, note.data(), static_cast<DWORD>(note.size()), &written,
                 nullptr) ||
      written != note.size()) {
    return Fail(last_windows_error_text());
  }
  return {};
}

std::string PackLock::read_note() const {
  HANDLE h = handle_of(handle_);
  LARGE_INTEGER start{};
  char buffer[4096];
  DWORD got = 0;
  if (!SetFilePointerEx(h, start, nullptr, FILE_BEGIN) ||
      !ReadFile(h, buffer, sizeof buffer, &got, nullptr)) {
    return "";
  }
  return std::string(buffer, got);
}

}  // namespace kv
