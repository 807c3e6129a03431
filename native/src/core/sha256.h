// SHA-256 digests (OpenSSL on Linux, the system's CNG on Windows).
#ifndef KESTROVA_CORE_SHA256_H_
#define KESTROVA_CORE_SHA256_H_

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace kv {

using Sha256Digest = std::array<unsigned char, 32>;

// A running SHA-256 digest. A failure of the system's digest is a fault:
// it can't happen short of a broken installation.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const char> bytes);
  // The digest of everything fed so far; call once.
  Sha256Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of `bytes` in one call.
Sha256Digest sha256_of(std::string_view bytes);

}  // namespace kv

#endif  // KESTROVA_CORE_SHA256_H_
