#include "core/win32/verbatim_path.h"

#include <windows.h>

namespace kv {

std::wstring verbatim_path(const std::filesystem::path& path) {
  const std::wstring& in = path.native();
  if (in.starts_with(L"\\\\?\\")) return in;
  DWORD size = GetFullPathNameW(in.c_str(), 0, nullptr, nullptr);
  if (size == 0) return in;
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(in.c_str(), size, full.data(), nullptr);
  // A size of 0 means failure, and a size not below the buffer means the buffer was too small for
  // the full path.
  if (size == 0 || size >= full.size()) return in;
  full.resize(size);
  if (full.starts_with(L"\\\\.\\") || full.starts_with(L"\\\\?\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace kv
