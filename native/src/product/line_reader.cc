#include "product/line_reader.h"

#include <cstring>

namespace kv {

LineReader::Status LineReader::next(std::string* line) {
  line->clear();
  if (failed_) return Status::kError;
  for (;;) {
    if (pos_ < len_) {
      const char* start = buffer_.data() + pos_;
      const void* lf = std::memchr(start, '\n', len_ - pos_);
      if (lf) {
        size_t n = static_cast<const char*>(lf) - start;
        line->append(start, n);
        pos_ += n + 1;
        if (!line->empty() && line->back() == '\r') line->pop_back();
        return Status::kLine;
      }
      line->append(start, len_ - pos_);
      pos_ = len_;
    }
    if (ended_) return line->empty() ? Status::kEnd : Status::kLine;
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
