#include "core/byte_source.h"

#include <algorithm>
#include <cstring>

namespace kv {

Result<size_t> StringSource::read(std::span<char> buffer) {
  size_t n = std::min(buffer.size(), bytes_.size());
  if (n > 0) std::memcpy(buffer.data(), bytes_.data(), n);
  bytes_.remove_prefix(n);
  return n;
}

Result<size_t> CappedSource::read(std::span<char> buffer) {
  if (count_ > max_bytes_) return Fail(too_long_);
  // Asking for one byte beyond the bound tells whether more would come.
  if (max_bytes_ - count_ < buffer.size())
    buffer = buffer.first(static_cast<size_t>(max_bytes_ - count_ + 1));
  KV_ASSIGN_OR_RETURN(size_t n, inner_.read(buffer));
  count_ += n;
  if (count_ > max_bytes_) return Fail(too_long_);
  return n;
}

}  // namespace kv
