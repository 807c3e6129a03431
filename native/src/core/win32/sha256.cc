/*
 * Computes a SHA-256 digest with Windows CNG. The constructor opens the algorithm and a hash
 * object, update feeds bytes over any number of calls, and finish writes the digest. Any CNG
 * failure ends the program through fatal instead of returning an error.
 */
#include "core/sha256.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>

#include "core/fault.h"

namespace kv {

// CNG's open / create / hash / finish: the one-call BCryptHash with the
// SHA-256 pseudo-handle is missing from mingw-w64's import library.
struct Sha256::State {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(
          &state_->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
      !BCRYPT_SUCCESS(BCryptCreateHash(state_->alg, &state_->hash, nullptr, 0,
                                       nullptr, 0, 0)))
    fatal("can't start a SHA-256 digest");
}

// Each handle is released only if it was made, and the hash object goes before the provider it was
// created from.
Sha256::~Sha256() {
  if (state_->hash != nullptr) BCryptDestroyHash(state_->hash);
  if (state_->alg != nullptr) BCryptCloseAlgorithmProvider(state_->alg, 0);
}

void Sha256::update(std::span<const char> bytes) {
  // BCryptHashData takes a 32-bit length.
  constexpr size_t kPiece = 1u << 30;
  // Splitting into 1 GiB pieces keeps each length within a ULONG; an empty span makes no call.
  for (size_t at = 0; at < bytes.size(); at += kPiece) {
    const size_t n = std::min(kPiece, bytes.size() - at);
    auto* data = reinterpret_cast<UCHAR*>(const_cast<char*>(bytes.data() + at));
    if (!BCRYPT_SUCCESS(
            BCryptHashData(state_->hash, data, static_cast<ULONG>(n), 0)))
      fatal("SHA-256 digest update failed");
  }
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest;
  if (!BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest.data(),
                                       static_cast<ULONG>(digest.size()), 0)))
    fatal("SHA-256 digest failed");
  return digest;
}

}  // namespace kv
