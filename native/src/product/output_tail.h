// The end of an output stream, kept within a bound.
#ifndef KESTROVA_PRODUCT_OUTPUT_TAIL_H_
#define KESTROVA_PRODUCT_OUTPUT_TAIL_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace kv {

// Collects a stream's bytes and keeps only its last part: once more than
// `max_bytes` have come, what is kept starts at the first line that begins
// within the last `max_bytes` bytes, so that it never opens with the end
// of a line. It holds at most about twice the bound, however much comes.
class OutputTail {
 public:
  explicit OutputTail(size_t max_bytes) : max_bytes_(max_bytes) {}

  void append(std::string_view bytes);

  // The bytes kept: all of them while the stream is within the bound.
  std::string_view text() const;

  // Whether anything of the stream was left out (at the front).
  bool cut() const { return cut_ || bytes_.size() > max_bytes_; }

 private:
  // Drops the front of bytes_ so that its last max_bytes_ stay.
  void drop_front();

  size_t max_bytes_;
  std::string bytes_;
  bool cut_ = false;
  // Whether bytes_ begins at a line's start (always, until a cut).
  bool at_line_start_ = true;
};

}  // namespace kv

#endif  // KESTROVA_PRODUCT_OUTPUT_TAIL_H_
