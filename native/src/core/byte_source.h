// A pull stream of bytes: a file, a string in memory, an HTTP body.
#ifndef KESTROVA_CORE_BYTE_SOURCE_H_
#define KESTROVA_CORE_BYTE_SOURCE_H_

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace kv {

// Reads bytes on demand, so that a large body is never held whole.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills the start of `buffer` and returns how many bytes were written;
  // 0 means the end of the stream. A failure is the source's own message
  // (for a network body, for example, the transport's text).
  virtual Result<size_t> read(std::span<char> buffer) = 0;
};

// A source over bytes in memory. The bytes must outlive the source.
class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string_view bytes) : bytes_(bytes) {}
  // A temporary string would be gone before the first read.
  template <class S>
  requires std::same_as<S, std::string>
  explicit StringSource(S&&) = delete;
  Result<size_t> read(std::span<char> buffer) override;

 private:
  std::string_view bytes_;
};

// Passes on the bytes of another source up to a bound: once more than
// `max_bytes` would arrive, read() fails with `too_long` (the excess is
// never handed on), so whatever the inner source is, its reader sees a
// stream of at most `max_bytes`.
class CappedSource final : public ByteSource {
 public:
  CappedSource(ByteSource& inner, uint64_t max_bytes, std::string too_long)
      : inner_(inner), max_bytes_(max_bytes), too_long_(std::move(too_long)) {}
  Result<size_t> read(std::span<char> buffer) override;

 private:
  ByteSource& inner_;
  uint64_t max_bytes_;
  std::string too_long_;
  uint64_t count_ = 0;
};

}  // namespace kv

#endif  // KESTROVA_CORE_BYTE_SOURCE_H_
