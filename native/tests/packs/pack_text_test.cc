/*
 * Table tests for the pack text helpers. They cover which pack ids are accepted, how JSON text
 * fields are read and trimmed, and how order prefixes are stripped. They also check how categories
 * are merged and sorted, how cover files become data URLs, and the exact JSON written for a pack's
 * info and an install result.
 */
#include "packs/pack_text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json_reader.h"
#include "core/json_writer.h"
#include "packs/install_result.h"
#include "packs/pack_id.h"
#include "packs/pack_info.h"

namespace kv {
namespace {

// Ids of up to 64 characters pass and 65 fail. A trailing dot and reserved device names are
// refused, even with an extension after a dot, while longer look-alikes such as com10 or console
// pass.
TEST(PackIdTest, Rule) {
  struct Case {
    std::string id;
    bool valid;
  };
  const Case cases[] = {
      {"a", true},
      {"7", true},
      {std::string(64, 'x'), true},
      {std::string(65, 'x'), false},
      {"x.y-z_1", true},
      {"pack-", true},
      // Names that Windows would map to another pack's folder or a device.
      {"pack.", false},
      {"abc..", false},
      {"a..b", true},
      {"con", false},
      {"NUL", false},
      {"nul.json", false},
      {"Aux.x.y", false},
      {"prn", false},
      {"com1", false},
      {"COM9.pack", false},
      {"lpt1", false},
      {"lpt9", false},
      {"com10", true},
      {"console", true},
      {"nul-x", true},
      {"x.nul", true},
      {"", false},
      {".hidden", false},
      {"-x", false},
      {"_x", false},
      {"a b", false},
      {"a/b", false},
      {"a\\b", false},
      {"..", false},
      {"C:x", false},
      {"caf\xC3\xA9", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_pack_id(c.id), c.valid) << c.id;
  }
}

// On a parse failure the test is marked failed, but a default JsonValue is returned so the
// remaining cases still run.
JsonValue parse(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v) << v.error();
  return v ? *v : JsonValue();
}

// Only a string member under exactly the given key counts. Other types, another case of the key,
// or a document that is not an object all give the empty string.
TEST(JsonTextFieldTest, OnlyTrimmedStrings) {
  struct Case {
    const char* json;
    const char* want;
  };
  const Case cases[] = {
      {R"({"id":"  fades \t"})", "fades"},
      {R"({"id":"\u00a0x\u3000"})", "x"},
      {R"({"id":7})", ""},
      {R"({"id":null})", ""},
      {R"({"id":["a"]})", ""},
      {R"({"id":{"a":1}})", ""},
      {R"({"ID":"a"})", ""},
      {R"(["id","a"])", ""},
      {R"("id")", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_text_field(parse(c.json), "id"), c.want) << c.json;
  }
}

// A prefix is stripped only when leading digits are followed by spaces. Digits before a letter, an
// underscore, a tab or the end stay. A leading space keeps the prefix, and only the outer spaces
// are trimmed.
TEST(StripOrderPrefixTest, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"01 Shapes", "Shapes"},
      {"01   Shapes", "Shapes"},
      {"3D Text", "3D Text"},
      {"2024", "2024"},
      {"01_Shapes", "01_Shapes"},
      {" 01 Shapes", "01 Shapes"},
      {"01 ", ""},
      {"01\tShapes", "01\tShapes"},
      {"Looks ", "Looks"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_order_prefix(c.in), c.want) << c.in;
  }
}

// Duplicates that differ only in ASCII case are dropped, and so are empty names. The two UTF-8
// letters differ only outside ASCII, so both stay.
TEST(PushCategoryTest, FoldsAsciiOnly) {
  std::vector<std::string> list = {"Shapes"};
  push_category(list, "shapes");
  push_category(list, "");
  EXPECT_EQ(list, std::vector<std::string>({"Shapes"}));
  list = {"\xC3\x84"};  // capital A with umlaut
  push_category(list, "\xC3\xA4");
  EXPECT_EQ(list.size(), 2u);
}

// The raw names sort bytewise before stripping. "01 Zoom" < "02 Fade" < "A" < "b" gives Zoom,
// Fade, A, b, and "10 Ten" sorts before "9 Nine".
TEST(PackCategoriesTest, SortThenStrip) {
  EXPECT_EQ(pack_categories("", {"b", "A", "02 Fade", "01 Zoom"}),
            std::vector<std::string>({"Zoom", "Fade", "A", "b"}));
  EXPECT_EQ(pack_categories("", {"shapes", "01 Shapes"}),
            std::vector<std::string>({"Shapes"}));
  EXPECT_EQ(pack_categories("", {"01 "}), std::vector<std::string>());
  EXPECT_EQ(pack_categories("", {"9 Nine", "10 Ten"}),
            std::vector<std::string>({"Ten", "Nine"}));
  // A category from pack.json is taken as it is, folders aside.
  EXPECT_EQ(pack_categories("01 Titles", {"a", "b"}),
            std::vector<std::string>({"01 Titles"}));
}

// Cover names count only at the archive's top level. The MIME type follows the extension in any
// letter case, unknown extensions fall back to jpeg, and the data is base64 with padding.
TEST(CoverTest, NamesAndDataUrls) {
  EXPECT_TRUE(is_cover_name("Cover.PNG"));
  EXPECT_TRUE(is_cover_name("cover.jpeg"));
  EXPECT_FALSE(is_cover_name("cover.gif"));
  EXPECT_FALSE(is_cover_name("presets/cover.png"));
  EXPECT_EQ(image_data_url("COVER.PNG", ""), "data:image/png;base64,");
  EXPECT_EQ(image_data_url("cover.WebP", "a"), "data:image/webp;base64,YQ==");
  EXPECT_EQ(image_data_url("cover.gif", "ab"), "data:image/jpeg;base64,YWI=");
  EXPECT_EQ(image_data_url("cover.jpg", "\xff\xfe\xfd"),
            "data:image/jpeg;base64,//79");
}

// Members come in a fixed order with quotes escaped. A missing cover is written as null, and
// replaced is null once reset.
TEST(PackInfoJsonTest, FixedMembersInOrder) {
  PackInfo info{"p", "N \"q\"", "", {}, 3, 12, std::nullopt};
  JsonWriter w;
  serialize_pack_info(info, w);
  EXPECT_EQ(w.text(),
            R"({"id":"p","name":"N \"q\"","version":"","categories":[],)"
            R"("presets":3,"size":12,"cover":null})");

  info.categories = {"A", "B"};
  info.cover = "data:image/png;base64,";
  InstallResult result{info, "1.2"};
  JsonWriter w2;
  serialize_install_result(result, w2);
  EXPECT_EQ(w2.text(),
            R"({"pack":{"id":"p","name":"N \"q\"","version":"",)"
            R"("categories":["A","B"],"presets":3,"size":12,)"
            R"("cover":"data:image/png;base64,"},"replaced":"1.2"})");
  result.replaced.reset();
  JsonWriter w3;
  serialize_install_result(result, w3);
  EXPECT_TRUE(w3.text().ends_with(R"(,"replaced":null})"));
}

}  // namespace
}  // namespace kv
