/*
 * Checks the typed decoders that read JSON through a JsonReader. The number, text, bool and list
 * decoders name what they found, what they wanted and the line and column. decode_record fills a
 * struct from an object by key, or from an array by position, and calls back with the field's
 * index. decode_value runs the same decoders over an already parsed JsonValue, where messages
 * carry no position.
 */
#include "core/json_decode.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace kv {
namespace {

// Decodes one value, then calls finish, so text left after the value also fails the decode.
template <class T>
Result<T> decode_all(std::string_view text, Result<T> (*decode)(JsonReader&)) {
  StringSource source(text);
  JsonReader r(source);
  KV_ASSIGN_OR_RETURN(T value, decode(r));
  KV_TRY(r.finish());
  return value;
}

// One table row: the JSON text and the single string expected back for it.
struct NumberCase {
  std::string_view input;
  std::string_view outcome;  // the value's decimal text, or the message
};

// Puts a success and a failure in one string, so one table can hold both kinds of case.
template <class T>
std::string outcome(const Result<T>& r) {
  return r ? std::to_string(*r) : r.error();
}

// 4294967295 is the largest u32 accepted. 4294967296, a number past 64 bits, -1 and -0 are each an
// invalid value. A fraction or exponent is an invalid type even when whole, as with 12.0. For
// scalars the column is where the value ends: "4294967296" has ten characters, so column 10. For
// "[1]" and "{}" it is the opening bracket, column 1.
TEST(JsonDecodeTest, U32AcceptsOnlyInRangeIntegers) {
  const NumberCase cases[] = {
      {"0", "0"},
      {"4294967295", "4294967295"},
      {"4294967296",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"99999999999999999999999",
       "invalid value: integer `99999999999999999999999`, expected u32 at "
       "line 1 column 23"},
      {"-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {"-0", "invalid value: integer `-0`, expected u32 at line 1 column 2"},
      {"12.0",
       "invalid type: floating point `12.0`, expected u32 at line 1 column 4"},
      {"1e3",
       "invalid type: floating point `1e3`, expected u32 at line 1 column 3"},
      {"\"7\"", "invalid type: string \"7\", expected u32 at line 1 column 3"},
      {"null", "invalid type: null, expected u32 at line 1 column 4"},
      {" true",
       "invalid type: boolean `true`, expected u32 at line 1 column 5"},
      {"[1]", "invalid type: sequence, expected u32 at line 1 column 1"},
      {"{}", "invalid type: map, expected u32 at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(outcome(decode_all<uint32_t>(c.input, decode_u32)), c.outcome)
        << c.input;
  }
}

// 18446744073709551615 is the largest u64 accepted. Anything larger fails as an invalid value at
// column 20, where the twenty-digit text ends.
TEST(JsonDecodeTest, U64AcceptsOnlyInRangeIntegers) {
  const NumberCase cases[] = {
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616",
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 "
       "column 20"},
      {"18446744073709551620",
       "invalid value: integer `18446744073709551620`, expected u64 at line 1 "
       "column 20"},
      {"-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {"0.5",
       "invalid type: floating point `0.5`, expected u64 at line 1 column 3"},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(outcome(decode_all<uint64_t>(c.input, decode_u64)), c.outcome)
        << c.input;
  }
}

// Strings come back as UTF-8 with escapes resolved. A quoted "true" is not a boolean. A list keeps
// its order and duplicates, and one wrong element fails the whole list at that element's column.
TEST(JsonDecodeTest, TextBoolAndListsRejectOtherKinds) {
  EXPECT_EQ(*decode_all<std::string>("\"caf\\u00e9\"", decode_text),
            "caf\xC3\xA9");
  EXPECT_EQ(decode_all<std::string>("7", decode_text).error(),
            "invalid type: integer `7`, expected a string at line 1 column 1");
  EXPECT_EQ(decode_all<std::string>("null", decode_text).error(),
            "invalid type: null, expected a string at line 1 column 4");
  EXPECT_EQ(*decode_all<bool>("false", decode_bool), false);
  EXPECT_EQ(decode_all<bool>("\"true\"", decode_bool).error(),
            "invalid type: string \"true\", expected a boolean at line 1 "
            "column 6");
  using List = std::vector<std::string>;
  EXPECT_EQ(*decode_all<List>("[\"b\",\"a\",\"b\"]", decode_text_list),
            (List{"b", "a", "b"}));
  EXPECT_EQ(*decode_all<List>("[]", decode_text_list), List{});
  EXPECT_EQ(decode_all<List>("null", decode_text_list).error(),
            "invalid type: null, expected a sequence at line 1 column 4");
  EXPECT_EQ(decode_all<List>("[\"a\",1]", decode_text_list).error(),
            "invalid type: integer `1`, expected a string at line 1 column 6");
}

// A small record with one field of each kind.
struct Item {
  // A default of "unset" shows which fields the input left untouched.
  std::string name = "unset";
  uint32_t count = 0;
  std::vector<std::string> tags;
  bool flag = false;
};

// The order of these keys sets the index passed to the callback and the slot in array form: name
// is 0, count 1, tags 2 and flag 3.
constexpr std::array<std::string_view, 4> kItemKeys = {"name", "count", "tags",
                                                       "flag"};

// Routes each index from decode_record to its field. The default branch takes index 3, flag, as
// the last of the four keys.
Result<Item> decode_item(JsonReader& r) {
  Item item;
  KV_TRY(decode_record(
      r, "Item", kItemKeys, [&](JsonReader& r, size_t i) -> Result<void> {
        switch (i) {
          case 0: {
            KV_ASSIGN_OR_RETURN(item.name, decode_text(r));
            return {};
          }
          case 1: {
            KV_ASSIGN_OR_RETURN(item.count, decode_u32(r));
            return {};
          }
          case 2: {
            KV_ASSIGN_OR_RETURN(item.tags, decode_text_list(r));
            return {};
          }
          default: {
            KV_ASSIGN_OR_RETURN(item.flag, decode_bool(r));
            return {};
          }
        }
      }));
  return item;
}

// In object form keys match exactly and in any order. "Name" is passed over like "x", whose nested
// value is read past.
TEST(JsonDecodeTest, RecordFromObjectOrArray) {
  Result<Item> item = decode_all<Item>(
      "{\"flag\":true,\"Name\":1,\"count\":3,\"x\":{\"y\":[[{}]]},"
      "\"tags\":[\"a\"]}",
      decode_item);
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->name, "unset");  // "Name" is another key
  EXPECT_EQ(item->count, 3u);
  EXPECT_EQ(item->tags, std::vector<std::string>{"a"});
  EXPECT_TRUE(item->flag);

  // Array form fills fields by position and may stop early, so flag keeps its default.
  item = decode_all<Item>("[\"n\",2]", decode_item);
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->name, "n");
  EXPECT_EQ(item->count, 2u);
  EXPECT_FALSE(item->flag);

  // An empty array changes nothing, so name stays "unset".
  item = decode_all<Item>("[]", decode_item);
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->name, "unset");

  item = decode_all<Item>("[\"n\",2,[],true]", decode_item);
  ASSERT_TRUE(item) << item.error();
  EXPECT_TRUE(item->flag);
}

// A repeated key fails at the colon after it, column 19 in both cases, before its value is read.
// That is why count's null gives no type error. A fifth array element, a trailing comma and a
// missing "]" each fail. A non-object, non-array value fails as "expected struct Item".
TEST(JsonDecodeTest, RecordFaults) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{\"name\":\"a\",\"name\":\"b\"}",
       "duplicate field `name` at line 1 column 19"},
      {"{\"tags\":null}",
       "invalid type: null, expected a sequence at line 1 column 12"},
      {"{\"count\":1,\"count\":null}",
       "duplicate field `count` at line 1 column 19"},
      {"[\"n\",2,[],true,5]", "trailing characters at line 1 column 16"},
      {"[\"n\",2,[],true,]", "trailing comma at line 1 column 16"},
      {"[\"n\",2,[],true", "EOF while parsing a list at line 1 column 14"},
      {"null", "invalid type: null, expected struct Item at line 1 column 4"},
      {"\"s\"",
       "invalid type: string \"s\", expected struct Item at line 1 column 3"},
      {"5",
       "invalid type: integer `5`, expected struct Item at line 1 column 1"},
      {"{\"x\":[1,}", "expected value at line 1 column 9"},
      {"{\"count\":-1}",
       "invalid value: integer `-1`, expected u32 at line 1 column 11"},
  };
  for (const auto& [input, message] : cases) {
    Result<Item> item = decode_all<Item>(input, decode_item);
    ASSERT_FALSE(item) << input;
    EXPECT_EQ(item.error(), message) << input;
  }
}

// An unknown member nested 200000 arrays deep, far past the 127-level limit for parsed values, is
// skipped. The fields on either side of it are still read.
TEST(JsonDecodeTest, RecordSkipsDeepUnknownMembers) {
  std::string text = "{\"name\":\"deep\",\"junk\":";
  text += std::string(200000, '[') + std::string(200000, ']');
  text += ",\"count\":9}";
  Result<Item> item = decode_all<Item>(text, decode_item);
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->name, "deep");
  EXPECT_EQ(item->count, 9u);
}

// decode_value gives the same words as the reader, minus the "at line" part. parse_json keeps the
// duplicate "name"; only decoding into Item rejects it.
TEST(JsonDecodeTest, DecodeValueHidesPositions) {
  using Decode = std::function<Result<std::string>(JsonReader&)>;
  Result<std::string> s =
      decode_value<std::string>(JsonValue::string("a\"b"), Decode(decode_text));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s, "a\"b");
  s = decode_value<std::string>(JsonValue::number("5"), Decode(decode_text));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "invalid type: integer `5`, expected a string");

  Result<JsonValue> download =
      parse_json("{\"name\":\"x\",\"flag\":false,\"name\":\"y\"}");
  ASSERT_TRUE(download);
  Result<Item> item = decode_value<Item>(
      *download, std::function<Result<Item>(JsonReader&)>(decode_item));
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error(), "duplicate field `name`");
}

}  // namespace
}  // namespace kv
