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

}  // namespace kv
