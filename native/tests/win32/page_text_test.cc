// Text that is not UTF-8 on its way to the page through the Windows
// bridge: a catalog with a Latin-1 byte, events and rejections quoting
// such text. Every frame that the shell posts is valid UTF-8, so widening
// it for the web view changes nothing, and its JSON reads back with U+FFFD
// where the bytes were not UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "bridge/events.h"
#include "core/json_reader.h"
#include "core/json_writer.h"
#include "core/text.h"
#include "core/win32/wide.h"
#include "shell/bridge_message.h"
#include "shell/win32/page_bridge.h"
#include "store/catalog.h"

namespace kv {
namespace {

constexpr char kShownCafe[] = "Caf\xEF\xBF\xBD";

// The frame as the web view receives it, and the JSON after its prefix.
void expect_clean_frame(const std::string& frame, size_t prefix,
                        const std::string& what) {
  EXPECT_TRUE(is_valid_utf8(frame)) << what;
  EXPECT_EQ(narrow(widen(frame)), frame) << what;
  Result<JsonValue> json = parse_json(std::string_view(frame).substr(prefix));
  EXPECT_TRUE(json) << what << ": " << (json ? "" : json.error());
}

TEST(PageText, ACatalogWithALatin1NameReachesThePageAsText) {
  StringSource body(
      "{\"packs\":[{\"id\":\"cafe\",\"name\":\"Caf\xE9\","
      "\"categories\":[\"\xC9t\xE9\"]}],\"storeUrl\":\"\"}");
  JsonReader reader(body);
  Result<Catalog> catalog = read_catalog(reader);
  ASSERT_TRUE(catalog) << catalog.error();
  JsonWriter w;
  serialize_catalog(*catalog, w);
  const std::string frame = bridge_reply(7, bridge_resolution(w.text()));
  ASSERT_TRUE(frame.starts_with("a7:r"));
  expect_clean_frame(frame, 4, "catalog");
  Result<JsonValue> json = parse_json(frame.substr(4));
  ASSERT_TRUE(json);
  const JsonValue& pack = json->find("packs")->items()[0];
  EXPECT_EQ(pack.find("name")->as_string(), kShownCafe);
  EXPECT_EQ(pack.find("categories")->items()[0].as_string(),
            "\xEF\xBF\xBDt\xEF\xBF\xBD");
}

// Texts quoted by the native side as they stand (a script's line, a path,
// a message naming a file) are made text by the JSON writer itself.
TEST(PageText, EventsAndRejectionsQuotingLatin1AreText) {
  struct Case {
    const char* what;
    std::string frame;
    size_t prefix;
  } cases[] = {
      {"install-log", bridge_event("install-log", json_quote("Caf\xE9")), 1},
      {"open-files",
       bridge_event("open-files", json_string_array({"C:\\Caf\xE9.kvpack"})),
       1},
      {"rejection",
       bridge_reply(3, bridge_rejection(
                           json_quote("Can't open C:\\Caf\xE9.kvpack: gone"))),
       4},
  };
  for (const Case& c : cases) {
    expect_clean_frame(c.frame, c.prefix, c.what);
    EXPECT_NE(c.frame.find(kShownCafe), std::string::npos) << c.what;
  }
}

}  // namespace
}  // namespace kv
