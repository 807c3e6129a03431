// A streaming pull reader of JSON text.
#ifndef KESTROVA_CORE_JSON_READER_H_
#define KESTROVA_CORE_JSON_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_source.h"
#include "core/json_value.h"
#include "core/result.h"

namespace kv {

// Whether fault messages end with " at line {} column {}".
enum class Positions { kShown, kHidden };

// Reads one JSON text token by token from a ByteSource, buffering only a
// small window, so a large document is never held whole. Every failure is a
// message in the reader's words, ending (with Positions::kShown) in
// " at line {} column {}": line from 1, column counted in bytes from 1 at
// the last byte read (0 when nothing was read on that line yet).
//
// Syntax messages: "EOF while parsing a value", "EOF while parsing a
// string", "EOF while parsing a list", "EOF while parsing an object",
// "expected value", "expected ident", "expected `:`", "expected `,` or `]`",
// "expected `,` or
// `}`", "key must be a string", "trailing comma", "trailing characters",
// "invalid escape", "invalid number", "invalid unicode code point",
// "control character (\u0000-\u001F) found while parsing a string",
// "recursion limit exceeded". A failure of the source itself is passed on
// as its own message with the position.
//
// After a failure the reader is spent: further calls fail again.
class JsonReader {
 public:
  explicit JsonReader(ByteSource& source,
                      Positions positions = Positions::kShown);

  // The kind of the next value, after white space, without consuming it.
  Result<JsonKind> peek();

  Result<void> read_null();
  Result<bool> read_bool();
  // The next number's source text, checked against the JSON grammar.
  Result<std::string> read_number_text();
  // The next string, unescaped. Escapes that form an unpaired surrogate
  // fail with "invalid unicode code point"; raw bytes that are not UTF-8
  // become U+FFFD (as utf8_lossy does), so every string read, keys
  // included, is valid UTF-8. Callers that must refuse such bytes instead
  // check the text before reading it.
  Result<std::string> read_string();

  // Consumes "{".
  Result<void> begin_object();
  // The next key of the innermost open object, with its ":" consumed, or
  // nullopt when the object ends (its "}" consumed).
  Result<std::optional<std::string>> next_key();
  // Consumes "[".
  Result<void> begin_array();
  // True when another element of the innermost open array follows; false
  // when the array ends (its "]" consumed).
  Result<bool> next_element();

  // Reads and drops one whole value of any kind and any nesting depth;
  // uses no recursion, so hostile depth costs no stack.
  Result<void> skip_value();

  // Reads one whole value into memory. Arrays and objects may nest at most
  // `max_depth` levels; the next level fails with "recursion limit
  // exceeded".
  Result<JsonValue> read_value(int max_depth = 127);

  // Succeeds when only white space follows up to the end of the source,
  // else fails with "trailing characters".
  Result<void> finish();

  // A description of the next value in the words of type-mismatch
  // messages, consuming scalars: "null", "boolean `true`", "integer `7`",
  // "integer `-1`", "floating point `12.0`", "string \"x\"", "sequence",
  // "map" (containers are left unconsumed).
  Result<std::string> describe_next();

  // `message` with the current position appended (when positions are
  // shown). For callers that build their own fault texts.
  std::string fault(std::string_view message) const;

  // Bounds every string (keys too) and number that is read into memory:
  // one longer than `max_bytes` (a string counted after unescaping and
  // after U+FFFD took the place of bytes that are not UTF-8) fails
  // with "string longer than {} bytes" or "number longer than {} bytes".
  // Skipped values are not held, so they are not bounded. Unbounded until
  // called.
  void limit_token_bytes(size_t max_bytes) { max_token_bytes_ = max_bytes; }

 private:
  // Internal steps report failure as false (or -2 for a byte), with the
  // message kept in failed_; the public calls turn that into a Result.
  static constexpr int kEnd = -1;
  static constexpr int kFailed = -2;

  bool fill();
  int peek_byte() {
    if (pos_ < end_) return static_cast<unsigned char>(buffer_[pos_]);
    return fill() ? static_cast<unsigned char>(buffer_[pos_]) : end_code();
  }
  int next_byte() {
    int c = peek_byte();
    if (c >= 0) {
      ++pos_;
      peeked_ = false;
    }
    return c;
  }
  void consume() {
    ++pos_;
    peeked_ = false;
  }
  int end_code() const { return failed_ ? kFailed : kEnd; }
  int skip_space();
  bool fail(std::string_view message);
  // Fails about the byte that was just looked at (it counts in the column).
  bool fail_here(std::string_view message);
  bool fail_end(int c, std::string_view message);
  // Fails because a string or number ("what") passed max_token_bytes_.
  bool fail_too_long(std::string_view what);
  Result<void> status(bool ok);

  bool scan_string(std::string* out);
  bool scan_escape(std::string* out);
  bool scan_hex4(uint32_t* code);
  bool scan_number(std::string* out);
  bool scan_literal(std::string_view word);
  bool scan_begin(char bracket);
  // 1 when a key (into `out` unless null) follows, 0 when the object ended,
  // -1 on failure; scan_next_element alike.
  int scan_next_key(std::string* out);
  int scan_next_element();
  bool type_error(std::string_view expected);

  ByteSource& source_;
  Positions positions_;
  std::unique_ptr<char[]> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  uint64_t base_ = 0;  // offset in the stream of buffer_[0]
  uint64_t line_ = 1;
  uint64_t line_start_ = 0;  // offset of the current line's first byte
  // Whether the byte at pos_ was looked at as the start of the next token;
  // positions then count it, so a fault points at the offending byte.
  bool peeked_ = false;
  // One entry per open container: '{' or '[', plus kHasElement once it
  // held an element (for comma handling).
  static constexpr uint8_t kHasElement = 0x80;
  std::vector<uint8_t> open_;
  std::optional<std::string> failed_;
  size_t max_token_bytes_ = SIZE_MAX;
};

// Parses `text` as exactly one JSON value with only white space around it.
// Messages as JsonReader's, with positions. A byte-order mark is not
// skipped: callers that accept one remove it first.
Result<JsonValue> parse_json(std::string_view text, int max_depth = 127);

}  // namespace kv

#endif  // KESTROVA_CORE_JSON_READER_H_
