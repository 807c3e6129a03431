#include <gtest/gtest.h>

#include <string>

#include "packs/pack_commands.h"
#include "packs/pack_library.h"
#include "packs/pack_test_support.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

// A library of many packs, read on several threads: every pack keeps its
// own numbers, the invalid folders among them stay out, and packs of one
// name stay in the order of the folder listing.
TEST(PackListTest, ManyPacksEachWithItsOwnNumbers) {
  testing::TempDir tmp;
  testing::ScopedEnv env("LOCALAPPDATA", tmp.path().c_str());
  const fs::path packs = tmp.path() / "Kestrova/packs";
  constexpr int kPacks = 60;
  for (int i = 0; i < kPacks; ++i) {
    const fs::path dir = packs / ("p" + std::to_string(i));
    testing::write_file(dir / "pack.json",
                        R"({"name":"Pack )" + std::to_string(i) + R"("})");
    // Pack i holds i presets of i + 1 bytes each.
    fs::create_directories(dir / "presets");
    for (int k = 0; k < i; ++k) {
      testing::write_file(dir / "presets" / (std::to_string(k) + ".json"),
                          std::string(i + 1, 'x'));
    }
    if (i % 7 == 0) fs::remove(dir / "pack.json");  // not a pack
  }
  testing::write_file(packs / "same-a/pack.json", R"({"name":"Same"})");
  fs::create_directories(packs / "same-a/presets");
  testing::write_file(packs / "same-b/pack.json", R"({"name":"Same"})");
  fs::create_directories(packs / "same-b/presets");

  std::vector<std::string> same_in_listing_order;
  for (const auto& e : fs::directory_iterator(packs)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("same-")) same_in_listing_order.push_back(name);
  }

  const std::vector<PackInfo> listed = list_packs();
  int seen = 0;
  std::vector<std::string> same;
  for (const PackInfo& p : listed) {
    if (p.name == "Same") {
      same.push_back(p.id);
      continue;
    }
    const int i = std::stoi(p.id.substr(1));
    EXPECT_NE(i % 7, 0) << p.id;
    EXPECT_EQ(p.name, "Pack " + std::to_string(i));
    EXPECT_EQ(p.presets, static_cast<uint32_t>(i)) << p.id;
    const uint64_t pack_json = p.name.size() + 11;  // {"name":"…"}
    EXPECT_EQ(p.size, pack_json + static_cast<uint64_t>(i) * (i + 1)) << p.id;
    ++seen;
  }
  EXPECT_EQ(seen, kPacks - (kPacks + 6) / 7);
  EXPECT_EQ(same, same_in_listing_order);
}

}  // namespace
}  // namespace kv
