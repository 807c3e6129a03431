// Typed decoding of records and fields from a JsonReader.
#ifndef KESTROVA_CORE_JSON_DECODE_H_
#define KESTROVA_CORE_JSON_DECODE_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_reader.h"
#include "core/json_value.h"
#include "core/result.h"

namespace kv {

// Field readers. A value of another kind fails with "invalid type: {found},
// expected {what}" (found in JsonReader::describe_next's words; what is "a
// string", "a boolean", "u32", "u64", "a sequence"); a number that is
// negative or out of range fails with "invalid value: integer `{}`,
// expected u32" (or u64); a number with a fraction or exponent is "invalid
// type: floating point `{}`, ...". Each message carries the reader's
// position.
Result<std::string> decode_text(JsonReader& r);
Result<bool> decode_bool(JsonReader& r);
Result<uint32_t> decode_u32(JsonReader& r);
Result<uint64_t> decode_u64(JsonReader& r);
// An array of strings; order and duplicates kept; null is an error.
Result<std::vector<std::string>> decode_text_list(JsonReader& r);

// Reads one record named `type_name` (for example "CatalogPack") whose
// fields have the JSON keys `keys`, in field order. The record may be an
// object or an array:
// - object: members in source order; a known key calls read_field(index)
//   with the reader at its value; a known key seen twice fails with
//   "duplicate field `{key}`"; an unknown key's value is skipped whatever
//   its depth;
// - array: element i calls read_field(i); fewer elements leave the rest
//   unread; more elements than keys fail with "trailing characters";
// - anything else fails with "invalid type: {found}, expected struct
//   {type_name}".
// Fields not given keep whatever defaults the caller set beforehand.
Result<void> decode_record(
    JsonReader& r, std::string_view type_name,
    std::span<const std::string_view> keys,
    const std::function<Result<void>(JsonReader&, size_t)>& read_field);

// Runs `decode` over `value` as if it were read from its JSON text, with
// messages that carry no position. Used for command arguments, which arrive
// already parsed.
template <class T>
Result<T> decode_value(const JsonValue& value,
                       const std::function<Result<T>(JsonReader&)>& decode);

// Implementation detail of decode_value: the value's text and a reader
// over it with positions hidden.
class ValueReader {
 public:
  explicit ValueReader(const JsonValue& value);
  ValueReader(const ValueReader&) = delete;
  ValueReader& operator=(const ValueReader&) = delete;
  JsonReader& reader() { return reader_; }

 private:
  std::string text_;
  StringSource source_;
  JsonReader reader_;
};

template <class T>
Result<T> decode_value(const JsonValue& value,
                       const std::function<Result<T>(JsonReader&)>& decode) {
  ValueReader vr(value);
  return decode(vr.reader());
}

}  // namespace kv

#endif  // KESTROVA_CORE_JSON_DECODE_H_
