#include "product/line_reader.h"

#include <cstdint>
#include <cstring>

namespace kv {
namespace {

bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Bytes kept of a line beyond its bound: enough to see where the character
// that the bound falls in begins (at most three more bytes of it), and a
// CR before the LF of a line just at the bound.
constexpr size_t kCutSlack = 4;

}  // namespace

void cut_long_line(std::string& line, size_t max_bytes) {
  if (line.size() <= max_bytes) return;
  size_t end = max_bytes;
  // A UTF-8 character has at most three bytes after its first.
  for (int i = 0; i < 3 && end > 0 && is_continuation_byte(line[end]); ++i)
    --end;
  line.resize(end);
  line.append(kCutMark);
}

LineReader::Status LineReader::next(std::string* line) {
  line->clear();
  if (failed_) return Status::kError;
  const size_t keep = max_line_bytes_ > SIZE_MAX - kCutSlack
                          ? SIZE_MAX
                          : max_line_bytes_ + kCutSlack;
  bool cut = false;
  auto take = [&](const char* start, size_t n) {
    const size_t room = keep - line->size();
    if (n > room) {
      n = room;
      cut = true;
    }
    line->append(start, n);
  };
  for (;;) {
    if (pos_ < len_) {
      const char* start = buffer_.data() + pos_;
      const void* lf = std::memchr(start, '\n', len_ - pos_);
      if (lf) {
        size_t n = static_cast<const char*>(lf) - start;
        take(start, n);
        pos_ += n + 1;
        if (!cut && !line->empty() && line->back() == '\r') line->pop_back();
        cut_long_line(*line, max_line_bytes_);
        return Status::kLine;
      }
      take(start, len_ - pos_);
      pos_ = len_;
    }
    if (ended_) {
      if (line->empty()) return Status::kEnd;
      cut_long_line(*line, max_line_bytes_);
      return Status::kLine;
    }
    Result<size_t> n = pipe_.read(buffer_);
    if (!n) {
      failed_ = true;
      line->clear();
      return Status::kError;
    }
    pos_ = 0;
    len_ = *n;
    if (len_ == 0) ended_ = true;
  }
}

}  // namespace kv
