#include "product/output_tail.h"

namespace kv {

void OutputTail::append(std::string_view bytes) {
  bytes_.append(bytes);
  // Cut only once twice the bound has come, so that each byte is moved
  // once at most on average.
  if (bytes_.size() > 2 * max_bytes_) drop_front();
}

void OutputTail::drop_front() {
  const size_t n = bytes_.size() - max_bytes_;
  at_line_start_ = bytes_[n - 1] == '\n';
  bytes_.erase(0, n);
  cut_ = true;
}

std::string_view OutputTail::text() const {
  std::string_view kept = bytes_;
  bool at_line_start = at_line_start_;
  if (kept.size() > max_bytes_) {
    const size_t n = kept.size() - max_bytes_;
    at_line_start = kept[n - 1] == '\n';
    kept.remove_prefix(n);
  }
  if (!at_line_start) {
    const size_t lf = kept.find('\n');
    kept =
        lf == std::string_view::npos ? std::string_view() : kept.substr(lf + 1);
  }
  return kept;
}

}  // namespace kv
