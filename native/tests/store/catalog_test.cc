// Reading the store's catalog records and writing them for the page.
#include "store/catalog.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>

#include "core/byte_source.h"
#include "core/json_decode.h"
#include "core/json_reader.h"
#include "core/json_writer.h"

namespace kv {
namespace {

// The page's JSON of the catalog read from `text`, or the reading's
// message.
std::string read_and_write(const std::string& text) {
  // The reader pulls from this string source for the length of the call, and the result is turned
  // back into text so that every case compares one string.
  StringSource source(text);
  JsonReader reader(source);
  Result<Catalog> catalog = read_catalog(reader);
  // The "error: " prefix lets refusals and successes share the single expected string of a
  // CatalogCase.
  if (!catalog) return "error: " + catalog.error();
  JsonWriter w;
  // The writer emits every field of every pack, defaults included, so an input with fields left
  // out still writes them all (see pack_json).
  serialize_catalog(*catalog, w);
  return w.take();
}

// The inputs {}, [] and {} padded with blanks all write as this catalog, which has no packs and an
// empty store address.
constexpr char kEmpty[] = R"({"packs":[],"storeUrl":""})";

// One pack with every field at its default, apart from those given.
std::string pack_json(const std::string& id, const std::string& name,
                      const std::string& rest = "") {
  // Fields appear in the writer's order: id, name, version, description, categories, presets,
  // size, cover, preview, price, owned, free, storeUrl, download. This is also the order of a pack
  // given as an array. An empty `rest` writes download as null, so pack_json("a", "A") ends in
  // "download":null}. A non-empty `rest` is pasted in unchanged, so it must already be JSON.
  return R"({"id":")" + id + R"(","name":")" + name +
         R"(","version":"","description":"","categories":[],"presets":0,"size":0,"cover":"","preview":"","price":"","owned":false,"free":false,"storeUrl":"","download":)" +
         (rest.empty() ? "null" : rest) + "}";
}

// One table row: `what` labels failure output, `input` is fed to read_catalog, and `expected` is
// the exact string read_and_write must return.
struct CatalogCase {
  const char* what;
  std::string input;
  std::string expected;  // output JSON, or "error: " and the message
};

class CatalogCases : public ::testing::TestWithParam<CatalogCase> {};

TEST_P(CatalogCases, ReadsOrRefuses) {
  // Each row runs read_and_write once; streaming `what` into the failure lets a failing row be
  // told apart from the others.
  EXPECT_EQ(read_and_write(GetParam().input), GetParam().expected)
      << GetParam().what;
}

// Builds 400 nested levels, with arrays at even depths and single-member objects keyed k at odd
// depths; two levels would give [{"k":null}]. These values fill unknown members, which the reader
// must skip however deep they go.
std::string deep_unknown() {
  std::string v;
  // i=0 opens "[" and i=1 opens {"k":, so each object's only member holds the next level.
  for (int i = 0; i < 400; ++i) v += (i % 2) ? "{\"k\":" : "[";
  v += "null";
  // Closing runs from the innermost level outward, so each i closes the bracket that the same i
  // opened above.
  for (int i = 399; i >= 0; --i) v += (i % 2) ? "}" : "]";
  return v;
}

// The rows fix these rules. A catalog is an object or a two-element array of packs and storeUrl,
// and a pack or download may be an array too. Missing fields take defaults, and keys that are
// unknown or differ in case are skipped. Repeated keys are refused. Integers must fit u32 or u64,
// with no fraction, sign or quotes. Texts stay untrimmed, and equal ids stay separate. A duplicate
// is reported at the colon after the repeated key: in {"packs":[],"packs":[]} that colon is column
// 20.
INSTANTIATE_TEST_SUITE_P(
    Catalog, CatalogCases,
    ::testing::Values(
        CatalogCase{"empty object", "{}", kEmpty},
        CatalogCase{"empty array", "[]", kEmpty},
        CatalogCase{"white space around", " \n{}\r\n\t", kEmpty},
        CatalogCase{"array form", R"([[["a","A"]],"https://s"])",
                    R"({"packs":[)" + pack_json("a", "A") +
                        R"(],"storeUrl":"https://s"})"},
        CatalogCase{"null", "null",
                    "error: invalid type: null, expected struct Catalog at "
                    "line 1 column 4"},
        CatalogCase{"a bare string", R"("x")",
                    "error: invalid type: string \"x\", expected struct "
                    "Catalog at line 1 column 3"},
        CatalogCase{"packs null", R"({"packs":null})",
                    "error: invalid type: null, expected a sequence at line "
                    "1 column 13"},
        CatalogCase{"packs missing", R"({"storeUrl":"u"})",
                    R"({"packs":[],"storeUrl":"u"})"},
        CatalogCase{"packs twice", R"({"packs":[],"packs":[]})",
                    "error: duplicate field `packs` at line 1 column 20"},
        CatalogCase{"storeUrl twice", R"({"storeUrl":"a","storeUrl":"b"})",
                    "error: duplicate field `storeUrl` at line 1 column 27"},
        CatalogCase{"storeUrl a number", R"({"storeUrl":5})",
                    "error: invalid type: integer `5`, expected a string at "
                    "line 1 column 13"},
        CatalogCase{
            "download null and missing",
            R"({"packs":[{"id":"a","name":"A","download":null},{"id":"b","name":"B"}]})",
            R"({"packs":[)" + pack_json("a", "A") + "," + pack_json("b", "B") +
                R"(],"storeUrl":""})"},
        CatalogCase{"download twice, the first null",
                    R"({"packs":[{"download":null,"id":"a","download":{}}]})",
                    "error: duplicate field `download` at line 1 column 47"},
        CatalogCase{"id twice", R"({"packs":[{"id":"a","id":"b"}]})",
                    "error: duplicate field `id` at line 1 column 25"},
        CatalogCase{"url twice",
                    R"({"packs":[{"download":{"url":"a","url":"b"}}]})",
                    "error: duplicate field `url` at line 1 column 39"},
        CatalogCase{
            "pack as an array of two strings", R"({"packs":[["a","A"]]})",
            R"({"packs":[)" + pack_json("a", "A") + R"(],"storeUrl":""})"},
        CatalogCase{
            "pack array of fifteen elements",
            R"({"packs":[["a","b","c","d",[],0,0,"h","i","j",false,false,"m",null,"o"]]})",
            "error: trailing characters at line 1 column 68"},
        CatalogCase{
            "pack array of fourteen elements",
            R"({"packs":[["a","b","c","d",["x","x"],7,8,"h","i","j",true,false,"m",["u","s",9]]]})",
            R"({"packs":[{"id":"a","name":"b","version":"c","description":"d","categories":["x","x"],"presets":7,"size":8,"cover":"h","preview":"i","price":"j","owned":true,"free":false,"storeUrl":"m","download":{"url":"u","sha256":"s","size":9}}],"storeUrl":""})"},
        CatalogCase{"a pack that is a number", R"({"packs":[7]})",
                    "error: invalid type: integer `7`, expected struct "
                    "CatalogPack at line 1 column 11"},
        CatalogCase{"a download that is a string",
                    R"({"packs":[{"download":"x"}]})",
                    "error: invalid type: string \"x\", expected struct "
                    "CatalogDownload at line 1 column 25"},
        CatalogCase{"download array of four",
                    R"({"packs":[{"download":["u","s",1,2]}]})",
                    "error: trailing characters at line 1 column 34"},
        CatalogCase{"presets with a fraction",
                    R"({"packs":[{"presets":12.0}]})",
                    "error: invalid type: floating point `12.0`, expected u32 "
                    "at line 1 column 25"},
        CatalogCase{"presets negative", R"({"packs":[{"presets":-1}]})",
                    "error: invalid value: integer `-1`, expected u32 at line "
                    "1 column 23"},
        CatalogCase{"presets too large",
                    R"({"packs":[{"presets":4294967296}]})",
                    "error: invalid value: integer `4294967296`, expected u32 "
                    "at line 1 column 31"},
        CatalogCase{"presets in quotes", R"({"packs":[{"presets":"3"}]})",
                    "error: invalid type: string \"3\", expected u32 at line 1 "
                    "column 24"},
        CatalogCase{
            "largest size",
            R"({"packs":[{"id":"a","name":"A","size":18446744073709551615}]})",
            R"({"packs":[{"id":"a","name":"A","version":"","description":"","categories":[],"presets":0,"size":18446744073709551615,"cover":"","preview":"","price":"","owned":false,"free":false,"storeUrl":"","download":null}],"storeUrl":""})"},
        CatalogCase{"size too large",
                    R"({"packs":[{"size":18446744073709551616}]})",
                    "error: invalid value: integer `18446744073709551616`, "
                    "expected u64 at line 1 column 38"},
        CatalogCase{
            "deeply nested unknown member",
            R"({"packs":[{"id":"a","x":)" + deep_unknown() +
                R"(,"name":"A"}],"more":)" + deep_unknown() + "}",
            R"({"packs":[)" + pack_json("a", "A") + R"(],"storeUrl":""})"},
        CatalogCase{
            "key in another case is unknown",
            R"({"packs":[{"id":"a","Name":"A"}]})",
            R"({"packs":[)" + pack_json("a", "") + R"(],"storeUrl":""})"},
        CatalogCase{"owned a string", R"({"packs":[{"owned":"true"}]})",
                    "error: invalid type: string \"true\", expected a boolean "
                    "at line 1 column 25"},
        CatalogCase{"categories with a number",
                    R"({"packs":[{"categories":["a",1]}]})",
                    "error: invalid type: integer `1`, expected a string at "
                    "line 1 column 30"},
        CatalogCase{"categories null", R"({"packs":[{"categories":null}]})",
                    "error: invalid type: null, expected a sequence at line 1 "
                    "column 28"},
        CatalogCase{"text null", R"({"packs":[{"name":null}]})",
                    "error: invalid type: null, expected a string at line 1 "
                    "column 22"},
        CatalogCase{
            "description with a line break and quotes",
            R"({"packs":[{"id":"a","name":"A","description":"one\n\"two\" \\ \u00e9"}]})",
            R"({"packs":[{"id":"a","name":"A","version":"","description":"one\n\"two\" \\ )"
            "\xC3\xA9"
            R"(","categories":[],"presets":0,"size":0,"cover":"","preview":"","price":"","owned":false,"free":false,"storeUrl":"","download":null}],"storeUrl":""})"},
        CatalogCase{
            "download with only url",
            R"({"packs":[{"id":"a","name":"A","download":{"url":"https://d"}}]})",
            R"({"packs":[)" +
                pack_json("a", "A",
                          R"({"url":"https://d","sha256":"","size":0})") +
                R"(],"storeUrl":""})"},
        CatalogCase{
            "same id twice stays twice",
            R"({"packs":[{"id":"a","name":"1"},{"id":"a","name":"2"}]})",
            R"({"packs":[)" + pack_json("a", "1") + "," + pack_json("a", "2") +
                R"(],"storeUrl":""})"},
        CatalogCase{
            "texts kept untrimmed", R"({"packs":[{"id":" a ","name":" "}]})",
            R"({"packs":[)" + pack_json(" a ", " ") + R"(],"storeUrl":""})"},
        CatalogCase{"a second value after the catalog", "{} {}",
                    "error: trailing characters at line 1 column 4"},
        CatalogCase{"empty input", "",
                    "error: EOF while parsing a value at line 1 column 0"},
        CatalogCase{"cut short", R"({"packs":[{"id":"a")",
                    "error: EOF while parsing an object at line 1 column 19"},
        CatalogCase{"broken syntax", R"({"packs":[}]})",
                    "error: expected value at line 1 column 11"}));

// The install_store_pack argument: the same record read from a parsed
// value, so messages carry no position.
std::string read_download_argument(const std::string& json) {
  // parse_json builds a whole value first, so the decoding below has no text offsets; its messages
  // carry no "at line … column …" part, unlike the same errors in CatalogCases.
  Result<JsonValue> value = parse_json(json);
  EXPECT_TRUE(value.has_value()) << json;
  // decode_value gives the lambda a JsonReader over the parsed value, so read_catalog_download
  // serves both the catalog text and the command's argument.
  Result<CatalogDownload> d = decode_value<CatalogDownload>(
      *value, [](JsonReader& r) { return read_catalog_download(r); });
  if (!d) return "error: " + d.error();
  // The fields are joined by '|' so that one string covers all three; {} gives "||0", because url
  // and sha256 default to empty and size defaults to 0.
  return d->url + "|" + d->sha256 + "|" + std::to_string(d->size);
}

struct ArgumentCase {
  std::string input;
  std::string expected;
};

class DownloadArgumentCases : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(DownloadArgumentCases, Decodes) {
  EXPECT_EQ(read_download_argument(GetParam().input), GetParam().expected)
      << GetParam().input;
}

// On this path a fourth download element is reported by the array's length ("invalid length 4"),
// where the catalog text path says "trailing characters". The unknown member "x":[{}] is skipped,
// and a short or empty array fills the fields it lacks with defaults.
INSTANTIATE_TEST_SUITE_P(
    Catalog, DownloadArgumentCases,
    ::testing::Values(
        ArgumentCase{R"({"url":"u","sha256":"s","size":3})", "u|s|3"},
        ArgumentCase{R"({"size":3,"x":[{}],"url":"u"})", "u||3"},
        ArgumentCase{"{}", "||0"}, ArgumentCase{R"(["u","s",3])", "u|s|3"},
        ArgumentCase{R"(["u"])", "u||0"}, ArgumentCase{"[]", "||0"},
        ArgumentCase{R"(["u","s",3,4])",
                     "error: invalid length 4, expected fewer elements in "
                     "array"},
        ArgumentCase{R"(["u","s",3,4,5,6])",
                     "error: invalid length 6, expected fewer elements in "
                     "array"},
        ArgumentCase{"null",
                     "error: invalid type: null, expected struct "
                     "CatalogDownload"},
        ArgumentCase{R"({"url":"a","url":"b"})",
                     "error: duplicate field `url`"},
        ArgumentCase{R"({"size":-1})",
                     "error: invalid value: integer `-1`, expected u64"},
        ArgumentCase{R"({"url":7})",
                     "error: invalid type: integer `7`, expected a string"}));

// Texts of `n` copies of `unit` joined by `separator`.
std::string repeated(const std::string& unit, size_t n,
                     const std::string& separator = "") {
  // Separators go only between copies: ("{}", 3, ",") gives "{},{},{}", and n = 0 gives "".
  std::string out;
  // Reserves at least the final length (n copies plus at most n separators), so the megabyte
  // inputs below are built without regrowing.
  out.reserve(n * (unit.size() + separator.size()));
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += separator;
    out += unit;
  }
  return out;
}

struct BoundCase {
  // Names the row in failure output.
  const char* what;
  // Made when the case runs: the texts are megabytes long.
  std::function<std::string()> input;
  // How many packs are read, or the start of the message (up to its
  // position) when the catalog is refused.
  std::variant<size_t, std::string> expected;
};

class BoundCases : public ::testing::TestWithParam<BoundCase> {};

// Everything that the reading holds in memory has a bound; a catalog at
// each bound is read, one step past it is refused.
TEST_P(BoundCases, HoldOrRefuse) {
  const BoundCase& c = GetParam();
  // The input is built only here, so each megabyte text exists just while its own case runs.
  const std::string input = c.input();
  StringSource source(input);
  JsonReader reader(source);
  // This is the same reading as read_and_write, but the result is checked by pack count or by
  // message instead of being written out.
  Result<Catalog> catalog = read_catalog(reader);
  // A size_t expectation means the catalog must be accepted with exactly that many packs; a string
  // means it must be refused.
  if (const size_t* packs = std::get_if<size_t>(&c.expected)) {
    ASSERT_TRUE(catalog.has_value()) << c.what << ": " << catalog.error();
    EXPECT_EQ(catalog->packs.size(), *packs) << c.what;
  } else {
    ASSERT_FALSE(catalog.has_value()) << c.what;
    const std::string& message = std::get<std::string>(c.expected);
    EXPECT_EQ(catalog.error().substr(0, catalog.error().find(" at line ")),
              message)
        << c.what << ": " << catalog.error();
    EXPECT_NE(catalog.error().find(" at line 1 column "), std::string::npos)
        << catalog.error();
  }
}

// The byte bound as text, used to build the expected "longer than … bytes" messages.
const std::string kTextBound = std::to_string(kMaxCatalogTextBytes);

// A text of exactly the byte bound; one more "x" after it makes it one byte over.
std::string long_text() { return std::string(kMaxCatalogTextBytes, 'x'); }

INSTANTIATE_TEST_SUITE_P(
    Catalog, BoundCases,
    ::testing::Values(
        BoundCase{"packs at the bound",
                  [] {
                    // Empty objects, each a pack with every field at its default, exactly
                    // kMaxCatalogPacks of them, are accepted.
                    return R"({"packs":[)" +
                           repeated("{}", kMaxCatalogPacks, ",") + "]}";
                  },
                  kMaxCatalogPacks},
        BoundCase{"one pack too many",
                  [] {
                    // Arrays are used here, so the pack limit is shown to count the array form as
                    // well; one pack past the bound is refused.
                    return R"({"packs":[)" +
                           repeated("[]", kMaxCatalogPacks + 1, ",") + "]}";
                  },
                  "more than " + std::to_string(kMaxCatalogPacks) + " packs"},
        BoundCase{"categories at the bound, over two packs",
                  [] {
                    // The category limit spans the whole catalog: kMaxCatalogCategories - 1 in the
                    // first pack plus one in the second reach it exactly and are accepted.
                    return R"({"packs":[{"categories":[)" +
                           repeated(R"("")", kMaxCatalogCategories - 1, ",") +
                           R"(]},{"categories":[""]}]})";
                  },
                  size_t{2}},
        BoundCase{"one category too many",
                  [] {
                    // One category in the first pack plus kMaxCatalogCategories in the second make
                    // one over the limit. This is refused although neither pack alone exceeds it.
                    return R"({"packs":[{"categories":[""]},{"categories":[)" +
                           repeated(R"("")", kMaxCatalogCategories, ",") +
                           "]}]}";
                  },
                  "more than " + std::to_string(kMaxCatalogCategories) +
                      " categories"},
        BoundCase{"a text at the bound",
                  [] {
                    // A description of exactly kMaxCatalogTextBytes bytes is accepted.
                    return R"({"packs":[{"description":")" + long_text() +
                           R"("}]})";
                  },
                  size_t{1}},
        BoundCase{"a text one byte over",
                  [] { return R"({"storeUrl":")" + long_text() + R"(x"})"; },
                  "string longer than " + kTextBound + " bytes"},
        BoundCase{"escapes count as what they stand for",
                  [] {
                    // In C++ "\\n" is a backslash and n, a JSON escape of two characters that
                    // stands for one byte. The text therefore stands for kMaxCatalogTextBytes
                    // newlines plus x, one byte over the bound.
                    return R"({"packs":[[")" +
                           repeated("\\n", kMaxCatalogTextBytes) + R"(x"]]})";
                  },
                  "string longer than " + kTextBound + " bytes"},
        BoundCase{"a category over the bound",
                  [] {
                    // Category strings are held to the same byte bound as other texts, and so are
                    // keys, even unknown ones (next case).
                    return R"({"packs":[{"categories":[")" + long_text() +
                           R"(x"]}]})";
                  },
                  "string longer than " + kTextBound + " bytes"},
        BoundCase{"an unknown key over the bound",
                  [] { return R"({"packs":[{")" + long_text() + R"(x":1}]})"; },
                  "string longer than " + kTextBound + " bytes"},
        BoundCase{"a number over the bound",
                  [] {
                    // A number is bounded by its length too: kMaxCatalogTextBytes + 1 digits bring
                    // the length message, not the u64 range message.
                    return R"({"packs":[{"size":)" +
                           std::string(kMaxCatalogTextBytes + 1, '1') + "}]}";
                  },
                  "number longer than " + kTextBound + " bytes"},
        BoundCase{"an unknown member's long text is skipped, not held",
                  [] {
                    // The unknown member x holds twice the bound, yet the catalog is accepted with
                    // one pack: a skipped value escapes the text bound, though an unknown key does
                    // not.
                    return R"({"packs":[{"x":")" + long_text() + long_text() +
                           R"("}]})";
                  },
                  size_t{1}}));

}  // namespace
}  // namespace kv
