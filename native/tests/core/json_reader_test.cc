/*
 * Checks the streaming JSON reader. It pulls bytes from a ByteSource, reads whole values or single
 * tokens, and reports each fault with the line and column reached. A test parameter runs the same
 * cases on a whole string and on a source that gives one byte per read, so refills must change
 * neither values nor positions. Other tests cover the depth limit, skipping deep values,
 * type-mismatch words, a failing source, hidden positions and a document much larger than one
 * read.
 */
#include "core/json_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json_writer.h"

namespace kv {
namespace {

// Hands out one byte per read, so every token straddles buffer refills.
class OneByteSource final : public ByteSource {
 public:
  // Holds only a view, so the bytes must outlive the source.
  explicit OneByteSource(std::string_view bytes) : bytes_(bytes) {}
  // Returns 0, the end of input, once the bytes are used up, and also when given an empty buffer.
  Result<size_t> read(std::span<char> buffer) override {
    if (bytes_.empty() || buffer.empty()) return 0;
    buffer[0] = bytes_[0];
    bytes_.remove_prefix(1);
    return 1;
  }

 private:
  std::string_view bytes_;
};

// Gives its bytes, then fails like a broken connection.
class FailingSource final : public ByteSource {
 public:
  explicit FailingSource(std::string_view bytes) : bytes_(bytes) {}
  // Reads what is left through a StringSource and drops what it gave. Once nothing is left, every
  // read fails.
  Result<size_t> read(std::span<char> buffer) override {
    if (bytes_.empty()) return Fail("connection reset");
    StringSource s(bytes_);
    size_t n = *s.read(buffer);
    bytes_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view bytes_;
};

enum class Feed { kWhole, kOneByte };

// kWhole goes through parse_json. kOneByte builds a reader by hand and calls finish, so both paths
// refuse trailing text.
Result<JsonValue> parse_with(std::string_view text, Feed feed) {
  if (feed == Feed::kWhole) return parse_json(text);
  OneByteSource source(text);
  JsonReader reader(source);
  KV_ASSIGN_OR_RETURN(JsonValue value, reader.read_value());
  KV_TRY(reader.finish());
  return value;
}

class JsonReaderFeedTest : public ::testing::TestWithParam<Feed> {};

struct FaultCase {
  std::string_view input;
  std::string_view message;
};

TEST_P(JsonReaderFeedTest, SyntaxFaultsNameTheirPosition) {
  const FaultCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\n\n", "EOF while parsing a value at line 3 column 0"},
      {"x", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}\n x", "trailing characters at line 2 column 2"},
      {"[1]]", "trailing characters at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1x]", "expected `,` or `]` at line 1 column 3"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2}", "key must be a string at line 1 column 8"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\", "EOF while parsing a string at line 1 column 3"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at "
       "line 1 column 3"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at "
       "line 1 column 3"},
      {"\"\\ud800\"", "invalid unicode code point at line 1 column 7"},
      {"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
      {"\"\\ud800\\n\"", "invalid unicode code point at line 1 column 9"},
      {"\"\\ud800\\u0041\"", "invalid unicode code point at line 1 column 13"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"[1e+]", "invalid number at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"[nul]", "expected ident at line 1 column 5"},
      {"{\n  \"a\": [1,\n  2,,]}", "expected value at line 3 column 5"},
  };
  for (const FaultCase& c : cases) {
    Result<JsonValue> v = parse_with(c.input, GetParam());
    ASSERT_FALSE(v) << c.input;
    EXPECT_EQ(v.error(), c.message) << c.input;
  }
}

TEST_P(JsonReaderFeedTest, ReadsValuesAcrossRefills) {
  Result<JsonValue> v = parse_with(
      " {\"s\":\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\\u0000z\","
      "\"n\":[0,-0,12.50,1e3,-1.5E-7,18446744073709551616],"
      "\"t\":true,\"f\":false,\"z\":null,\"e\":{},\"a\":[],"
      "\"s\":\"dup\"} \r\n\t",
      GetParam());
  ASSERT_TRUE(v) << v.error();
  ASSERT_TRUE(v->is_object());
  const auto& m = v->members();
  ASSERT_EQ(m.size(), 8u);
  // sizeof minus 1 keeps the embedded NUL, which a plain construction from a char pointer would
  // stop at.
  static constexpr char kExpected[] =
      "a\"b\\c/d\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80\0z";
  EXPECT_EQ(m[0].second.as_string(),
            std::string(kExpected, sizeof kExpected - 1));
  const auto& n = m[1].second.items();
  std::vector<std::string> texts;
  for (const JsonValue& x : n) texts.push_back(x.number_text());
  EXPECT_EQ(texts,
            (std::vector<std::string>{"0", "-0", "12.50", "1e3", "-1.5E-7",
                                      "18446744073709551616"}));
  EXPECT_TRUE(m[2].second.as_bool());
  EXPECT_FALSE(m[3].second.as_bool());
  EXPECT_TRUE(m[4].second.is_null());
  EXPECT_TRUE(m[5].second.members().empty());
  EXPECT_TRUE(m[6].second.items().empty());
  // Duplicates stay in source order; find gives the first.
  EXPECT_EQ(m[7].first, "s");
  // find returns the first "s", whose text begins with "a", not the later "dup".
  EXPECT_EQ(v->find("s")->as_string().substr(0, 1), "a");
}

// Bytes that are not UTF-8 (a Latin-1 name, a sequence cut by a refill)
// become U+FFFD in values and keys alike; UTF-8 passes unchanged.
TEST_P(JsonReaderFeedTest, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  // Each bad lone byte becomes its own U+FFFD, so the two leading bytes give two. The cut pair
  // before the closing quote gives one. The byte 0x7F is valid and passes through.
  Result<JsonValue> v = parse_with(
      "{\"caf\xE9\":[\"\xFF\xFE caf\xC3\xA9 \x7F\",\"Caf\xE9 \xE2\x82\"]}",
      GetParam());
  ASSERT_TRUE(v) << v.error();
  ASSERT_EQ(v->members().size(), 1u);
  EXPECT_EQ(v->members()[0].first, "caf\xEF\xBF\xBD");
  const auto& items = v->members()[0].second.items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].as_string(), "\xEF\xBF\xBD\xEF\xBF\xBD caf\xC3\xA9 \x7F");
  EXPECT_EQ(items[1].as_string(), "Caf\xEF\xBF\xBD \xEF\xBF\xBD");
}

// Each TEST_P above runs once per feed.
INSTANTIATE_TEST_SUITE_P(Feeds, JsonReaderFeedTest,
                         ::testing::Values(Feed::kWhole, Feed::kOneByte));

std::string nested_arrays(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// 127 nested arrays parse, and the 128th opening bracket fails at column 128. Each object level is
// the 5 characters {"k":, so the 128th brace sits at column 5×127+1 = 636. The second argument
// sets the limit: with 1, "[[1]]" fails while "[1]" passes, and 0 still allows a scalar.
TEST(JsonReaderTest, DepthLimitIs127Levels) {
  EXPECT_TRUE(parse_json(nested_arrays(127)));
  Result<JsonValue> v = parse_json(nested_arrays(128));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "recursion limit exceeded at line 1 column 128");

  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"k\":";
  objects += "1" + std::string(128, '}');
  v = parse_json(objects);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "recursion limit exceeded at line 1 column 636");

  // The limit is counted from where read_value starts.
  EXPECT_FALSE(parse_json("[[1]]", 1));
  EXPECT_TRUE(parse_json("[1]", 1));
  EXPECT_TRUE(parse_json("7", 0));
}

// skip_value gets past 100000 mixed levels under an unknown key. It leaves the reader on the next
// key, "id". At the closing brace next_key gives an empty optional.
TEST(JsonReaderTest, SkipsHostileDepthWithoutRecursion) {
  const size_t depth = 100000;
  std::string text = "{\"junk\":";
  // Odd i opens an object member and even i an array. The closing loop runs i backward, so each
  // closer matches its opener.
  for (size_t i = 0; i < depth; ++i) text += i % 2 ? "{\"a\":" : "[";
  text += "0";
  for (size_t i = depth; i-- > 0;) text += i % 2 ? "}" : "]";
  text += ",\"id\":\"x\"}";
  StringSource source(text);
  JsonReader r(source);
  ASSERT_TRUE(r.begin_object());
  Result<std::optional<std::string>> key = r.next_key();
  ASSERT_TRUE(key && *key == "junk");
  Result<void> skipped = r.skip_value();
  ASSERT_TRUE(skipped) << skipped.error();
  key = r.next_key();
  ASSERT_TRUE(key && *key == "id");
  EXPECT_EQ(*r.read_string(), "x");
  key = r.next_key();
  ASSERT_TRUE(key);
  EXPECT_FALSE(key->has_value());
  EXPECT_TRUE(r.finish());
}

// Skipping still checks syntax, giving the same messages and positions as a full read, here one
// byte per read.
TEST(JsonReaderTest, SkipChecksSyntax) {
  const FaultCase cases[] = {
      {"[1,{\"a\":[tru]}]", "expected ident at line 1 column 13"},
      {"[\"\\q\"]", "invalid escape at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[[[", "EOF while parsing a list at line 1 column 3"},
      {"[01]", "invalid number at line 1 column 3"},
  };
  for (const FaultCase& c : cases) {
    OneByteSource source(c.input);
    JsonReader r(source);
    Result<void> s = r.skip_value();
    ASSERT_FALSE(s) << c.input;
    EXPECT_EQ(s.error(), c.message) << c.input;
  }
}

// peek looks ahead without consuming. next_element is true before each element and false at "]".
// next_key gives the key, or an empty optional at "}". describe_next names the next value without
// consuming it, which is why skip_value still finds the array to skip.
TEST(JsonReaderTest, PullsTokens) {
  StringSource source("[ \"a\" , 5 ,null,true, {\"k\" : [] } ]");
  JsonReader r(source);
  EXPECT_EQ(*r.peek(), JsonKind::kArray);
  ASSERT_TRUE(r.begin_array());
  ASSERT_TRUE(*r.next_element());
  EXPECT_EQ(*r.peek(), JsonKind::kString);
  EXPECT_EQ(*r.read_string(), "a");
  ASSERT_TRUE(*r.next_element());
  EXPECT_EQ(*r.read_number_text(), "5");
  ASSERT_TRUE(*r.next_element());
  EXPECT_TRUE(r.read_null());
  ASSERT_TRUE(*r.next_element());
  EXPECT_TRUE(*r.read_bool());
  ASSERT_TRUE(*r.next_element());
  ASSERT_TRUE(r.begin_object());
  EXPECT_EQ(**r.next_key(), "k");
  EXPECT_EQ(*r.describe_next(), "sequence");
  EXPECT_TRUE(r.skip_value());
  EXPECT_FALSE(r.next_key()->has_value());
  EXPECT_FALSE(*r.next_element());
  EXPECT_TRUE(r.finish());
}

TEST(JsonReaderTest, DescribesValuesInMismatchWords) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"7", "integer `7`"},
      {"-1", "integer `-1`"},
      {"12.0", "floating point `12.0`"},
      {"1e3", "floating point `1e3`"},
      {"\"x\"", "string \"x\""},
      {"\"a\\\"b\\n\\u0001\"", "string \"a\\\"b\\n\\u{1}\""},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& [input, words] : cases) {
    StringSource source(input);
    JsonReader r(source);
    Result<std::string> d = r.describe_next();
    ASSERT_TRUE(d) << input;
    EXPECT_EQ(*d, words);
  }
}

// A typed read of the wrong kind fails in these words. The column is where the unexpected value
// starts.
TEST(JsonReaderTest, TypedReadsFailInMismatchWords) {
  StringSource source("[7]");
  JsonReader r(source);
  Result<std::string> s = r.read_string();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(),
            "invalid type: sequence, expected a string at line 1 column 1");
}

TEST(JsonReaderTest, SourceFailureCarriesPositionAndSpendsReader) {
  FailingSource source("[1,\n 2");
  JsonReader r(source);
  Result<JsonValue> v = r.read_value();
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "connection reset at line 2 column 2");
  Result<void> again = r.finish();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), v.error());
}

// With Positions::kHidden the message has no line-and-column suffix.
TEST(JsonReaderTest, HiddenPositionsLeaveMessagesBare) {
  StringSource source("[1 2]");
  JsonReader r(source, Positions::kHidden);
  Result<JsonValue> v = r.read_value();
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "expected `,` or `]`");
}

// 500 items, each holding a 1000-character string, are read and written back by to_json byte for
// byte. This works because the input has no spaces and numbers keep their source text.
TEST(JsonReaderTest, LargeDocumentStreamsThroughSmallBuffer) {
  // Several buffers' worth of members with strings spanning refills.
  std::string big = "{\"items\":[";
  const std::string text(1000, 'q');
  for (int i = 0; i < 500; ++i) {
    if (i) big += ",";
    big += "{\"n\":" + std::to_string(i) + ",\"t\":\"" + text + "\\n\"}";
  }
  big += "]}";
  Result<JsonValue> v = parse_json(big);
  ASSERT_TRUE(v) << v.error();
  const auto& items = v->find("items")->items();
  ASSERT_EQ(items.size(), 500u);
  EXPECT_EQ(items[499].find("n")->number_text(), "499");
  EXPECT_EQ(items[321].find("t")->as_string(), text + "\n");
  EXPECT_EQ(to_json(*v), big);
}

}  // namespace
}  // namespace kv
