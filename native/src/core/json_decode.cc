/*
 * Turns values from a JsonReader into typed fields and records: strings, booleans, bounded
 * unsigned integers, string lists, and records given as objects or positional arrays. Each decoder
 * peeks the kind first, so a wrong kind is reported through describe_next, which consumes that
 * value. Failure texts come from the reader's fault(), so they carry a position when the reader
 * shows them. decode_record passes each known field to the caller's read_field by key index.
 * ValueReader sends already parsed values down the same path by writing them back to text first.
 */
#include "core/json_decode.h"

#include <limits>

#include "core/json_writer.h"

namespace kv {
namespace {

Result<void> type_mismatch(JsonReader& r, std::string_view expected) {
  KV_ASSIGN_OR_RETURN(std::string found, r.describe_next());
  return Fail(r.fault("invalid type: " + found + ", expected " +
                      std::string(expected)));
}

// An unsigned integer field: the number's digits in range of `max`, with
// no sign, fraction or exponent.
Result<uint64_t> decode_unsigned(JsonReader& r, uint64_t max,
                                 std::string_view expected) {
  KV_ASSIGN_OR_RETURN(JsonKind kind, r.peek());
  // type_mismatch always fails, so KV_TRY returns here with its message.
  if (kind != JsonKind::kNumber) {
    KV_TRY(type_mismatch(r, expected));
  }
  KV_ASSIGN_OR_RETURN(std::string text, r.read_number_text());
  // The integer test is textual: scan_number has already checked the grammar, so "1e3" is refused
  // as floating point even though its value is whole.
  if (text.find_first_of(".eE") != std::string::npos) {
    return Fail(r.fault("invalid type: floating point `" + text +
                        "`, expected " + std::string(expected)));
  }
  auto out_of_range = [&] {
    return Fail(r.fault("invalid value: integer `" + text + "`, expected " +
                        std::string(expected)));
  };
  // Any leading minus is out of range, "-0" included; past this point text holds only digits.
  if (text[0] == '-') return out_of_range();
  uint64_t n = 0;
  for (char c : text) {
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Checks n*10+digit <= max without overflowing. For u32 (max 4294967295) with n = 429496729:
    // digit 5 gives 4294967290/10 = 429496729, not exceeded, so n becomes the max; digit 6 gives
    // 429496728, so it fails.
    if (n > (max - digit) / 10) return out_of_range();
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace

Result<std::string> decode_text(JsonReader& r) { return r.read_string(); }

Result<bool> decode_bool(JsonReader& r) { return r.read_bool(); }

Result<uint32_t> decode_u32(JsonReader& r) {
  KV_ASSIGN_OR_RETURN(
      uint64_t n,
      decode_unsigned(r, std::numeric_limits<uint32_t>::max(), "u32"));
  return static_cast<uint32_t>(n);
}

Result<uint64_t> decode_u64(JsonReader& r) {
  return decode_unsigned(r, std::numeric_limits<uint64_t>::max(), "u64");
}

Result<std::vector<std::string>> decode_text_list(JsonReader& r) {
  KV_TRY(r.begin_array());
  std::vector<std::string> list;
  for (;;) {
    KV_ASSIGN_OR_RETURN(bool more, r.next_element());
    if (!more) return list;
    KV_ASSIGN_OR_RETURN(std::string text, r.read_string());
    list.push_back(std::move(text));
  }
}

Result<void> decode_record(
    JsonReader& r, std::string_view type_name,
    std::span<const std::string_view> keys,
    const std::function<Result<void>(JsonReader&, size_t)>& read_field) {
  KV_ASSIGN_OR_RETURN(JsonKind kind, r.peek());
  if (kind == JsonKind::kObject) {
    KV_TRY(r.begin_object());
    // seen is indexed like keys, so a second occurrence of a known key is caught; unknown keys are
    // never recorded, so repeating one passes.
    std::vector<bool> seen(keys.size());
    for (;;) {
      KV_ASSIGN_OR_RETURN(std::optional<std::string> key, r.next_key());
      if (!key) return {};
      // A linear search; i ends at keys.size() for a key that isn't listed.
      size_t i = 0;
      while (i < keys.size() && keys[i] != *key) ++i;
      if (i == keys.size()) {
        KV_TRY(r.skip_value());
        continue;
      }
      if (seen[i]) return Fail(r.fault("duplicate field `" + *key + "`"));
      seen[i] = true;
      KV_TRY(read_field(r, i));
    }
  }
  if (kind == JsonKind::kArray) {
    KV_TRY(r.begin_array());
    for (size_t i = 0; i < keys.size(); ++i) {
      KV_ASSIGN_OR_RETURN(bool more, r.next_element());
      // A false here has already consumed the closing bracket, so a short array ends the record
      // cleanly.
      if (!more) return {};
      KV_TRY(read_field(r, i));
    }
    KV_ASSIGN_OR_RETURN(bool more, r.next_element());
    if (more) return Fail(r.fault("trailing characters"));
    return {};
  }
  return type_mismatch(r, "struct " + std::string(type_name));
}

// Members are initialised in declaration order, text_ then source_ then reader_, so the source is
// built over a text_ that already holds the JSON.
ValueReader::ValueReader(const JsonValue& value)
    : text_(to_json(value)),
      source_(text_),
      reader_(source_, Positions::kHidden) {}

}  // namespace kv
