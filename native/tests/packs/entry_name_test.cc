#include "packs/entry_name.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

TEST(EntryRestTest, Table) {
  struct Case {
    std::string name;
    std::string root;
    const char* rest;  // nullptr: skipped
  };
  const Case cases[] = {
      {"pack.json", "", "pack.json"},
      {"presets/a.json", "", "presets/a.json"},
      {"presets/Looks/", "", "presets/Looks/"},
      {"top/pack.json", "top/", "pack.json"},
      {"top/", "top/", nullptr},
      {"other/pack.json", "top/", nullptr},
      {"../x", "", nullptr},
      {"a/../../x", "", nullptr},
      {"a/../x", "", nullptr},  // the rest holds ".."
      {"C:x", "", nullptr},
      {"c:/x", "", nullptr},
      {"/x", "", nullptr},
      {"\\x", "", nullptr},
      {std::string("presets/a\0b.json", 16), "", nullptr},
      {"top/a\\b", "top/", nullptr},
      {"presets\\a.json", "", nullptr},
      {"./x", "", nullptr},
      {"top/./x", "top/", nullptr},
      {"presets/./a.json", "", "presets/./a.json"},
      {"presets//a.json", "", "presets//a.json"},
      {"../pack.json", "../", nullptr},
      {"a:b/c", "", nullptr},
      {"presets/a:b", "", "presets/a:b"},
      {"1:x", "", "1:x"},
  };
  for (const auto& c : cases) {
    auto rest = entry_rest(c.name, c.root);
    if (c.rest == nullptr) {
      EXPECT_FALSE(rest.has_value()) << c.name;
    } else {
      ASSERT_TRUE(rest.has_value()) << c.name;
      EXPECT_EQ(*rest, c.rest);
    }
  }
}

TEST(RestPiecesTest, DropsEmptyAndDot) {
  EXPECT_EQ(rest_pieces("presets/./a//b.json"),
            std::vector<std::string_view>({"presets", "a", "b.json"}));
  EXPECT_EQ(rest_pieces("presets/Looks/"),
            std::vector<std::string_view>({"presets", "Looks"}));
}

}  // namespace
}  // namespace kv
