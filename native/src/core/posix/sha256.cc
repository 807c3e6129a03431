/*
 * Backs Sha256 with an OpenSSL EVP digest context kept in State. The constructor creates and
 * starts the context, update feeds it, and finish reads the result. Any OpenSSL failure ends the
 * program through fatal.
 */
#include "core/sha256.h"

#include <openssl/evp.h>

#include "core/fault.h"

namespace kv {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (state_->ctx == nullptr ||
      EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1)
    fatal("can't start a SHA-256 digest");
}

Sha256::~Sha256() { EVP_MD_CTX_free(state_->ctx); }

void Sha256::update(std::span<const char> bytes) {
  if (EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()) != 1)
    fatal("SHA-256 digest update failed");
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest;
  unsigned int length = 0;
  // The length is checked too, so a digest that doesn't fill the array exactly is a fault and not
  // a partly written result.
  if (EVP_DigestFinal_ex(state_->ctx, digest.data(), &length) != 1 ||
      length != digest.size())
    fatal("SHA-256 digest failed");
  return digest;
}

}  // namespace kv
