// Lock files held as files opened without sharing: while a job has its
// lock file open no other open of it succeeds, in this process or another,
// and the system closes the handle when the process ends however it ends.
// The holder marks the file for deletion before it closes it when the lock
// file is to go with its lock.
#include "packs/pack_lock.h"

#include <windows.h>

#include <utility>

#include "core/win32/folder_handle.h"
#include "core/win32/verbatim_path.h"
#include "core/win32/wide.h"
#include "core/win32/windows_error.h"
#include "packs/win32/lock_open_retry.h"

namespace kv {
namespace {

constexpr DWORD kRetryMillis = 20;

HANDLE handle_of(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

std::string pack_id_lock_name(const std::string& id) {
  // The file system ignores letter case: ids that differ only in it name
  // one pack folder, so they share one lock file whatever the folder's
  // own case rule.
  std::string name = id;
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name + ".idlock";
}

Result<std::optional<PackLock>> take_lock_file(
    const std::shared_ptr<const WorkArea>& area, const std::string& name,
    LockWait wait, LockFileLife life) {
  const std::wstring path = verbatim_path(area->path()) + L"\\" + widen(name);
  LockOpenRetry retry;
  // A link or a folder of the lock file's name is no lock that anyone
  // holds: it is removed as itself, once, and the lock file made.
  bool cleared = false;
  auto clear = [&] {
    if (cleared) return false;
    cleared = true;
    return area->remove(name).has_value();
  };
  for (;;) {
    // FILE_FLAG_OPEN_REPARSE_POINT: a link of the lock file's name is
    // opened as itself, and refused below, so that neither the lock nor
    // its deletion ever reaches what it points to.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                           0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      BY_HANDLE_FILE_INFORMATION info;
      if (!GetFileInformationByHandle(h, &info)) {
        const DWORD code = GetLastError();
        CloseHandle(h);
        return Fail(windows_error_text(code));
      }
      if (opened_a_link(info, path) ||
          (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        if (clear()) continue;
        return Fail(windows_error_text(ERROR_CANT_ACCESS_FILE));
      }
      return std::optional<PackLock>(
          PackLock(area, name, life, reinterpret_cast<intptr_t>(h)));
    }
    const DWORD code = GetLastError();
    // A folder, or a link to one, gives "access denied" for ever.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
        clear()) {
      continue;
    }
    if (!retry.busy(code)) return Fail(windows_error_text(code));
    if (wait == LockWait::kDontWait) return std::optional<PackLock>();
    Sleep(kRetryMillis);
  }
}

void PackLock::release() {
  if (handle_ == -1) return;
  HANDLE h = handle_of(std::exchange(handle_, -1));
  if (file_goes()) {
    FILE_DISPOSITION_INFO gone{TRUE};
    SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
  }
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

Result<void> PackLock::sync() {
  if (!FlushFileBuffers(handle_of(handle_)))
    return Fail(last_windows_error_text());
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
