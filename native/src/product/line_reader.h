// Lines from a child's output stream, read through one 8 KiB buffer.
#ifndef KESTROVA_PRODUCT_LINE_READER_H_
#define KESTROVA_PRODUCT_LINE_READER_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/process.h"

namespace kv {

// "…" (U+2026), which ends a line that was cut.
inline constexpr std::string_view kCutMark = "\xE2\x80\xA6";

// When `line` is longer than `max_bytes`: cuts it to at most `max_bytes`,
// before the UTF-8 character that the bound falls in rather than inside
// it, and ends it with kCutMark. A line within the bound stays as it is.
void cut_long_line(std::string& line, size_t max_bytes);

class LineReader {
 public:
  enum class Status {
    kLine,   // *line holds the next line
    kEnd,    // the stream ended; no more lines
    kError,  // a read failed; the partial line is dropped
  };

  // Lines longer than `max_line_bytes` come back cut by cut_long_line, the
  // rest of them up to their LF skipped, so that no line, however long,
  // is held whole.
  LineReader(PipeReader& pipe, size_t max_line_bytes)
      : pipe_(pipe), max_line_bytes_(max_line_bytes) {}

  // The next line into `*line`, without its LF and without a CR right
  // before that LF. A last line without LF comes back unchanged (a CR at
  // its end stays). After kEnd or kError every call answers the same.
  Status next(std::string* line);

 private:
  PipeReader& pipe_;
  size_t max_line_bytes_;
  std::array<char, 8192> buffer_;
  size_t pos_ = 0;
  size_t len_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

}  // namespace kv

#endif  // KESTROVA_PRODUCT_LINE_READER_H_
