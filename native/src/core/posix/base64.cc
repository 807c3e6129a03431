#include "core/base64.h"

#include <openssl/evp.h>

#include <algorithm>

#include "core/fault.h"

namespace kv {

void append_base64(std::string& out, std::string_view bytes) {
  const size_t head = out.size();
  // EVP_EncodeBlock takes an int length; the encoding goes in pieces of
  // whole 3-byte groups so any size works.
  constexpr size_t kPiece = 3 * (1 << 20);
  out.resize(head + 4 * ((bytes.size() + 2) / 3) + 1);
  size_t written = head;
  for (size_t at = 0; at < bytes.size(); at += kPiece) {
    const size_t n = std::min(kPiece, bytes.size() - at);
    const int k = EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(out.data() + written),
        reinterpret_cast<const unsigned char*>(bytes.data() + at),
        static_cast<int>(n));
    KV_CHECK(k >= 0);
    written += static_cast<size_t>(k);
  }
  out.resize(written);
}

}  // namespace kv
