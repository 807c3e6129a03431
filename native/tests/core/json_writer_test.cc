/*
 * Checks the JSON text that json_quote, JsonWriter and to_json produce: which characters get
 * escaped and how bytes that are not UTF-8 are replaced. It also checks that quoted text reads
 * back unchanged through parse_json and JsonReader, where commas fall between values, and that
 * integers and parsed numbers come out exactly as given.
 */
#include "core/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/json_reader.h"
#include "core/text.h"

namespace kv {
namespace {

TEST(JsonWriterTest, EscapesOnlyWhatJsonRequires) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\packs\\", "\"C:\\\\packs\\\\\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string_view("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"/ caf\xC3\xA9 \xF0\x9F\x98\x80", "\"/ caf\xC3\xA9 \xF0\x9F\x98\x80\""},
  };
  for (const auto& [text, json] : cases) {
    EXPECT_EQ(json_quote(text), json);
  }
}

// Whatever bytes a caller passes, the JSON text is valid UTF-8: each
// ill-formed sequence becomes one U+FFFD, as utf8_lossy makes it, in
// strings and keys alike.
TEST(JsonWriterTest, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  const std::string cases[] = {
      "Caf\xE9",
      "\xFF",
      "a\xE2\x82",
      "\xE2\x82\"",
      "\xED\xA0\x80 \xC0\xAF \xF4\x90\x80\x80",
      "ok \xC3\xA9 \xC3",
      "\x80\x80\\\n\xC3\xA9\xF0\x9F\x98",
  };
  for (const std::string& text : cases) {
    const std::string quoted = json_quote(text);
    EXPECT_TRUE(is_valid_utf8(quoted)) << quoted;
    // Reading the quoted text back must give exactly utf8_lossy of the input, so escaping neither
    // adds nor loses a replacement character.
    Result<JsonValue> back = parse_json(quoted);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->as_string(), utf8_lossy(text)) << quoted;

    // Keys go through the same replacement as string values.
    JsonWriter w;
    w.begin_object();
    w.key(text);
    w.string(text);
    w.end_object();
    EXPECT_EQ(w.text(), "{" + json_quote(utf8_lossy(text)) + ":" +
                            json_quote(utf8_lossy(text)) + "}");
  }
  EXPECT_EQ(json_quote("Caf\xE9.kvpack"), "\"Caf\xEF\xBF\xBD.kvpack\"");
}

// All 128 ASCII bytes, including NUL and every control, plus well-formed multibyte text must
// survive quoting and reading. finish() then shows that nothing follows the string.
TEST(JsonWriterTest, QuotedTextReadsBackUnchanged) {
  std::string all;
  for (int b = 0; b < 0x80; ++b) all.push_back(static_cast<char>(b));
  all += "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";
  const std::string quoted = json_quote(all);
  StringSource source(quoted);
  JsonReader r(source);
  Result<std::string> back = r.read_string();
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, all);
  EXPECT_TRUE(r.finish());
}

// Commas go only between siblings, never after an opening bracket or a key. The extreme 64-bit
// values must come out digit for digit, which a trip through double would not keep: uint64 max
// would become 18446744073709551616. Text given to raw() counts as one value and gets its comma
// like any other.
TEST(JsonWriterTest, PlacesCommasAndWritesExactIntegers) {
  JsonWriter w;
  w.begin_object();
  w.key("u64");
  w.number(std::numeric_limits<uint64_t>::max());
  w.key("i64");
  w.begin_array();
  w.number(std::numeric_limits<int64_t>::min());
  w.number(std::numeric_limits<int64_t>::max());
  w.number(uint32_t{4294967295});
  w.number(-1);
  w.end_array();
  w.key("nested");
  w.begin_array();
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.null();
  w.boolean(true);
  w.boolean(false);
  w.string("s");
  w.raw("{\"r\":1}");
  w.end_array();
  w.key("empty");
  w.string("");
  w.end_object();
  EXPECT_EQ(w.text(),
            "{\"u64\":18446744073709551615,"
            "\"i64\":[-9223372036854775808,9223372036854775807,4294967295,-1],"
            "\"nested\":[{},[],null,true,false,\"s\",{\"r\":1}],"
            "\"empty\":\"\"}");
}

TEST(JsonWriterTest, WritesParsedValuesCompactly) {
  const char* text =
      " { \"a\" : [ 1 , 12.0 , -0 , 1e3 ] , \"b\" : { \"c\" : null } ,"
      " \"a\" : \"\\u00e9\\n\" } ";
  Result<JsonValue> v = parse_json(text);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(to_json(*v),
            "{\"a\":[1,12.0,-0,1e3],\"b\":{\"c\":null},\"a\":\"\xC3\xA9\\n\"}");
  JsonWriter w;
  w.begin_array();
  w.value(*v);
  w.value(JsonValue::string("x"));
  w.end_array();
  EXPECT_EQ(w.take(), "[" + to_json(*v) + ",\"x\"]");
}

}  // namespace
}  // namespace kv
