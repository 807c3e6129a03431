#include "packs/unpack_folder.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

#include "core/win32/folder_handle.h"
#include "core/win32/verbatim_path.h"
#include "core/win32/wide.h"
#include "core/win32/windows_error.h"
#include "packs/win32/windows_name.h"

namespace kv {
namespace {

tl::unexpected<std::string> os_fail(DWORD code) {
  return Fail(windows_error_text(code));
}

std::intptr_t from_handle(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

// One piece of an entry's path in UTF-16, when Windows would create exactly
// that name.
Result<std::wstring> plain_piece(std::string_view piece) {
  std::wstring wide = widen(piece);
  if (!is_plain_windows_name(wide)) return os_fail(ERROR_INVALID_NAME);
  return wide;
}

// The volume and index that name a file on its volume, whatever its names.
std::pair<DWORD, uint64_t> file_id(const BY_HANDLE_FILE_INFORMATION& info) {
  return {
      info.dwVolumeSerialNumber,
      (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace

// The work folder and the chain of folders last resolved below it, each
// held open from the work folder down, so that no folder on the way can be
// swapped for a link while entries are written.
struct UnpackFolder::State {
  explicit State(std::wstring root_path) : root(std::move(root_path)) {}
  ~State() { release_below(0); }

  // Closes the held folders from depth `depth` on.
  void release_below(size_t depth) {
    while (chain.size() > depth) {
      CloseHandle(chain.back());
      chain.pop_back();
      pieces.pop_back();
      paths.pop_back();
    }
  }

  // The verbatim path of the folder `wanted`, resolved and held piece by
  // piece (and made where missing when `create` is set).
  Result<std::wstring> folder_path(std::span<const std::string_view> wanted,
                                   bool create) {
    size_t common = 0;
    while (common < wanted.size() && common < pieces.size() &&
           wanted[common] == pieces[common]) {
      ++common;
    }
    release_below(common);
    for (size_t i = common; i < wanted.size(); ++i) {
      KV_ASSIGN_OR_RETURN(std::wstring name, plain_piece(wanted[i]));
      std::wstring path = (i == 0 ? root : paths.back()) + L"\\" + name;
      if (create && !CreateDirectoryW(path.c_str(), nullptr) &&
          GetLastError() != ERROR_ALREADY_EXISTS) {
        return os_fail(GetLastError());
      }
      KV_ASSIGN_OR_RETURN(HANDLE held, hold_folder(path));
      chain.push_back(held);
      pieces.emplace_back(wanted[i]);
      paths.push_back(std::move(path));
    }
    return wanted.empty() ? root : paths.back();
  }

  std::wstring root;  // held by the root HeldFolder
  std::vector<HANDLE> chain;
  std::vector<std::string> pieces;
  std::vector<std::wstring> paths;
  // The files made so far, by volume and file index.
  std::set<std::pair<DWORD, uint64_t>> made;
};

UnpackFolder::UnpackFolder(const HeldFolder& root, FlushMethod)
    : state_(std::make_unique<State>(verbatim_path(root.path()))) {}
UnpackFolder::UnpackFolder(UnpackFolder&& other) noexcept = default;
UnpackFolder::~UnpackFolder() = default;

Result<void> UnpackFolder::make_folders(
    std::span<const std::string_view> pieces) {
  KV_TRY(state_->folder_path(pieces, true));
  return {};
}

Result<std::optional<OutputFile>> UnpackFolder::create_file(
    std::span<const std::string_view> pieces) {
  if (pieces.empty()) return os_fail(ERROR_ACCESS_DENIED);
  KV_ASSIGN_OR_RETURN(
      std::wstring dir,
      state_->folder_path(pieces.first(pieces.size() - 1), false));
  KV_ASSIGN_OR_RETURN(std::wstring name, plain_piece(pieces.back()));
  const std::wstring path = dir + L"\\" + name;
  HANDLE handle = CreateFileW(
      path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info))
      state_->made.insert(file_id(info));
    return std::optional<OutputFile>(OutputFile(from_handle(handle)));
  }
  if (GetLastError() != ERROR_FILE_EXISTS &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    return os_fail(GetLastError());
  }
  // The name is taken. When an earlier entry made that file (another
  // spelling of the same name, or the same name in other letter case), the
  // first entry wins; whatever else stands there (a folder, a link, a file
  // that someone else put there) is a failure. The entry is looked at as
  // itself, never through a link.
  handle = CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (handle == INVALID_HANDLE_VALUE) return os_fail(GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(handle, &info);
  const DWORD code = GetLastError();
  CloseHandle(handle);
  if (!known) return os_fail(code);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    return os_fail(ERROR_ACCESS_DENIED);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !state_->made.contains(file_id(info))) {
    return os_fail(ERROR_FILE_EXISTS);
  }
  return std::optional<OutputFile>();
}

Result<void> UnpackFolder::close_file(OutputFile& file) {
  // Windows has no call that flushes a whole volume for a plain user, so
  // every file is flushed as it is closed, whatever the method.
  if (Result<void> flushed = file.sync(); !flushed) {
    (void)file.close();
    return flushed;
  }
  return file.close();
}

Result<void> UnpackFolder::finish() {
  // Folder entries need no flush of their own: the swap's renames write
  // through, and the file system's journal keeps its changes in order.
  state_->release_below(0);
  return {};
}

}  // namespace kv
