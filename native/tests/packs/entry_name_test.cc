/*
 * Tests `entry_rest` and `rest_pieces`. `entry_rest` takes an archive entry's name and the root
 * prefix that was found. It returns the part of the name below that root, or no value when the
 * entry must be skipped. `rest_pieces` splits such a rest into the path pieces that are used.
 */
#include "packs/entry_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kv {
namespace {

// "d/" repeated `folders` times, then `leaf`.
std::string nested(size_t folders, const std::string& leaf) {
  std::string name;
  for (size_t i = 0; i < folders; ++i) name += "d/";
  // For example, `nested(2, "x")` gives "d/d/x": two folders, then the leaf.
  return name + leaf;
}

TEST(EntryRestTest, Table) {
  // Nesting counts pieces. `deepest` holds kMaxEntryDepth - 1 folders plus a leaf, so it has
  // exactly kMaxEntryDepth pieces and is accepted; `too_deep` has one more. The rows below show
  // that "." pieces, empty pieces and the root prefix do not count toward the limit.
  const std::string deepest = nested(kMaxEntryDepth - 1, "a.json");
  const std::string too_deep = nested(kMaxEntryDepth, "a.json");
  struct Case {
    std::string name;
    std::string root;
    // No value means the entry is dropped rather than installed.
    std::optional<std::string> rest;  // nullopt: skipped
  };
  const Case cases[] = {
      {"pack.json", "", "pack.json"},
      {"presets/a.json", "", "presets/a.json"},
      {"presets/Looks/", "", "presets/Looks/"},
      {"top/pack.json", "top/", "pack.json"},
      {"top/", "top/", std::nullopt},
      {"other/pack.json", "top/", std::nullopt},
      {"../x", "", std::nullopt},
      {"a/../../x", "", std::nullopt},
      {"a/../x", "", std::nullopt},  // the rest holds ".."
      {"C:x", "", std::nullopt},
      {"c:/x", "", std::nullopt},
      {"/x", "", std::nullopt},
      {"\\x", "", std::nullopt},
      {std::string("presets/a\0b.json", 16), "", std::nullopt},
      {"top/a\\b", "top/", std::nullopt},
      {"presets\\a.json", "", std::nullopt},
      {"./x", "", std::nullopt},
      {"top/./x", "top/", std::nullopt},
      {"presets/./a.json", "", "presets/./a.json"},
      {"presets//a.json", "", "presets//a.json"},
      {"../pack.json", "../", std::nullopt},
      {"a:b/c", "", std::nullopt},
      {"presets/a:b", "", "presets/a:b"},
      {"1:x", "", "1:x"},
      // Nesting counts the plain pieces below the root.
      {deepest, "", deepest},
      {"top/" + deepest, "top/", deepest},
      {too_deep, "", std::nullopt},
      {nested(kMaxEntryDepth, ""), "", nested(kMaxEntryDepth, "")},
      {nested(kMaxEntryDepth + 1, ""), "", std::nullopt},
      {"presets/./././" + nested(kMaxEntryDepth - 2, "a.json"), "",
       "presets/./././" + nested(kMaxEntryDepth - 2, "a.json")},
  };
  for (const auto& c : cases) {
    auto rest = entry_rest(c.name, c.root);
    // The name is streamed into the message so that a failing row can be found. The ASSERT ends
    // the loop before an empty optional would be dereferenced.
    if (!c.rest) {
      EXPECT_FALSE(rest.has_value()) << c.name;
    } else {
      ASSERT_TRUE(rest.has_value()) << c.name;
      EXPECT_EQ(*rest, *c.rest);
    }
  }
}

TEST(RestPiecesTest, DropsEmptyAndDot) {
  // Both the "." and the empty piece between the two slashes go. The trailing slash of a folder
  // entry leaves no empty last piece either.
  EXPECT_EQ(rest_pieces("presets/./a//b.json"),
            std::vector<std::string_view>({"presets", "a", "b.json"}));
  EXPECT_EQ(rest_pieces("presets/Looks/"),
            std::vector<std::string_view>({"presets", "Looks"}));
}

}  // namespace
}  // namespace kv
