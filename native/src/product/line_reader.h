// Lines from a child's output stream, read through one 8 KiB buffer.
#ifndef KESTROVA_PRODUCT_LINE_READER_H_
#define KESTROVA_PRODUCT_LINE_READER_H_

#include <array>
#include <cstddef>
#include <string>

#include "core/process.h"

namespace kv {

class LineReader {
 public:
  enum class Status {
    kLine,   // *line holds the next line
    kEnd,    // the stream ended; no more lines
    kError,  // a read failed; the partial line is dropped
  };

  explicit LineReader(PipeReader& pipe) : pipe_(pipe) {}

  // The next line into `*line`, without its LF and without a CR right
  // before that LF. A last line without LF comes back unchanged (a CR at
  // its end stays). Lines may be of any length. After kEnd or kError every
  // call answers the same.
  Status next(std::string* line);

 private:
  PipeReader& pipe_;
  std::array<char, 8192> buffer_;
  size_t pos_ = 0;
  size_t len_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

}  // namespace kv

#endif  // KESTROVA_PRODUCT_LINE_READER_H_
