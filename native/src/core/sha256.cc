/*
 * Hashes a whole buffer at once with a fresh Sha256.
 */
#include "core/sha256.h"

namespace kv {

Sha256Digest sha256_of(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.finish();
}

}  // namespace kv
