/*
 * Writes to a file through an owned Windows handle kept as an integer. Moving leaves the source
 * closed. close, which the destructor also runs, marks the handle closed before closing it, so a
 * second call does nothing.
 */
#include "core/output_file.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "core/win32/windows_error.h"

namespace kv {
namespace {

HANDLE to_handle(std::intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

std::intptr_t closed_handle() {
  return reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}

}  // namespace

OutputFile::OutputFile(OutputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, closed_handle())) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  // This object's own handle is dropped first; any error from closing it is ignored.
  if (this != &other) {
    (void)close();
    handle_ = std::exchange(other.handle_, closed_handle());
  }
  return *this;
}

OutputFile::~OutputFile() { (void)close(); }

Result<void> OutputFile::write(std::span<const char> bytes) {
  while (!bytes.empty()) {
    // Each call writes at most 1 GiB, which fits WriteFile's 32-bit length; a full 3 GiB span
    // takes three calls.
    const DWORD chunk =
        static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(to_handle(handle_), bytes.data(), chunk, &written,
                   nullptr)) {
      return Fail(last_windows_error_text());
    }
    // After a short write, the rest of the span goes to the next pass.
    bytes = bytes.subspan(written);
  }
  return {};
}

Result<void> OutputFile::sync() {
  if (!FlushFileBuffers(to_handle(handle_)))
    return Fail(last_windows_error_text());
  return {};
}

Result<void> OutputFile::close() {
  const HANDLE handle = to_handle(std::exchange(handle_, closed_handle()));
  if (handle != INVALID_HANDLE_VALUE && !CloseHandle(handle))
    return Fail(last_windows_error_text());
  return {};
}

}  // namespace kv
