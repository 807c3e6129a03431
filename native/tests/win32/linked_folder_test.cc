// The link test of the panel folder. Wine 8 can't make symbolic links or
// junctions (CreateSymbolicLinkW reports success and makes nothing;
// FSCTL_SET_REPARSE_POINT is not supported), so only entries that are not
// links can be shown here.
#include "product/linked_folder.h"

#include <gtest/gtest.h>

#include "support/win32_testing.h"

namespace kv {
namespace {

TEST(LinkedEntry, PlainEntriesAreNotLinks) {
  testing::TempFolder dir;
  std::filesystem::create_directories(dir / "Kestrova \xC3\xA9");
  EXPECT_FALSE(is_linked_entry(dir / "Kestrova \xC3\xA9"));
  EXPECT_FALSE(is_linked_entry(dir.write("file'.txt", "x")));
  EXPECT_FALSE(is_linked_entry(dir / "missing"));
}

}  // namespace
}  // namespace kv
