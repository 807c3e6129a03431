#include "core/base64.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <algorithm>

#include "core/fault.h"

namespace kv {

void append_base64(std::string& out, std::string_view bytes) {
  // CryptBinaryToStringA takes a 32-bit length: encode in pieces of whole
  // 3-byte groups.
  constexpr size_t kPiece = 3 * (1 << 20);
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  for (size_t at = 0; at < bytes.size(); at += kPiece) {
    const size_t n = std::min(kPiece, bytes.size() - at);
    const auto* data = reinterpret_cast<const BYTE*>(bytes.data() + at);
    DWORD size = 0;
    KV_CHECK(CryptBinaryToStringA(data, static_cast<DWORD>(n), flags, nullptr,
                                  &size));
    const size_t head = out.size();
    out.resize(head + size);
    KV_CHECK(CryptBinaryToStringA(data, static_cast<DWORD>(n), flags,
                                  out.data() + head, &size));
    // `size` now counts the characters without the terminating NUL.
    out.resize(head + size);
  }
}

}  // namespace kv
