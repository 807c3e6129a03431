// Compact JSON output.
#ifndef KESTROVA_CORE_JSON_WRITER_H_
#define KESTROVA_CORE_JSON_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json_value.h"

namespace kv {

// Writes one compact JSON text (no white space between tokens). Commas are
// placed automatically: callers only open and close containers, name keys
// and write values. Strings get the standard escaping: quotation mark,
// reverse solidus and characters below U+0020 are escaped (\" \\ \b \f \n
// \r \t, else \u00XX); every other character is copied as UTF-8, and every
// ill-formed UTF-8 sequence becomes U+FFFD (as utf8_lossy does), so the
// text written is always valid UTF-8, whatever the caller passes.
class JsonWriter {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The next member's key; must be followed by exactly one value.
  void key(std::string_view name);

  void null();
  void boolean(bool b);
  void number(uint64_t n);
  void number(int64_t n);
  void number(uint32_t n) { number(static_cast<uint64_t>(n)); }
  void number(int n) { number(static_cast<int64_t>(n)); }
  void string(std::string_view text);
  void value(const JsonValue& v);
  // A complete JSON text written by another writer, copied as it stands.
  void raw(std::string_view json);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  std::string out_;
  // One flag per open container: whether it already holds an element.
  std::string has_element_;
  bool after_key_ = false;
};

// One JSON string literal for `text`, with the escaping above.
std::string json_quote(std::string_view text);

// `value` as one compact JSON text.
std::string to_json(const JsonValue& value);

}  // namespace kv

#endif  // KESTROVA_CORE_JSON_WRITER_H_
