#include "product/linked_folder.h"

#include <windows.h>

namespace kv {

bool is_linked_entry(const std::filesystem::path& path) {
  // The entry's own attributes and reparse tag: opened as the reparse point
  // itself, never its target.
  HANDLE h = CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILE_ATTRIBUTE_TAG_INFO info{};
  const bool read =
      GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info);
  CloseHandle(h);
  constexpr DWORD kNameSurrogate = 0x20000000;
  return read && (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (info.ReparseTag & kNameSurrogate) != 0;
}

}  // namespace kv
