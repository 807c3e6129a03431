#include <windows.h>

#include "core/fault.h"
#include "core/text.h"
#include "core/win32/wide.h"

namespace kv {

std::string unicode_lower(std::string_view text) {
  const std::wstring wide = widen(text);
  if (wide.empty()) return {};
  // Linguistic casing maps letters such as U+0130 and U+1E9E that the
  // plain table leaves alone; the invariant locale keeps Turkish rules out.
  const DWORD flags = LCMAP_LOWERCASE | LCMAP_LINGUISTIC_CASING;
  const int size = static_cast<int>(wide.size());
  const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, flags, wide.data(), size,
                              nullptr, 0, nullptr, nullptr, 0);
  KV_CHECK(n > 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  KV_CHECK(LCMapStringEx(LOCALE_NAME_INVARIANT, flags, wide.data(), size,
                         out.data(), n, nullptr, nullptr, 0) == n);
  return narrow(out);
}

}  // namespace kv
