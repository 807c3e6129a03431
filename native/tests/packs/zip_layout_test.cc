#include "packs/zip_layout.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "packs/pack_test_support.h"
#include "packs/zip_archive.h"
#include "packs/zip_fixtures.h"
#include "testing/temp_dir.h"

namespace kv {
namespace {

using testing::RawEntry;

uint32_t get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

void set32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

class ZipLayoutTest : public ::testing::Test {
 protected:
  // check_zip_layout over the file `bytes`, starting from `position`,
  // which it must leave as it found it.
  tl::expected<void, ZipLayoutFault> check(const std::string& bytes,
                                           std::vector<uint64_t> sizes) {
    const auto path = tmp_.write("layout.zip", bytes);
    FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(std::fseek(file, 7, SEEK_SET), 0);
    auto result = check_zip_layout(file, sizes);
    EXPECT_EQ(std::ftell(file), 7);
    std::fclose(file);
    return result;
  }
  testing::TempDir tmp_;
};

// The records read must be those that libzip read: when the directory's
// records disagree with libzip's compressed sizes, or count more or fewer
// entries, the archive is refused instead of checked against another
// directory than the one that will be read.
TEST_F(ZipLayoutTest, ADirectoryThatDisagreesWithLibzipIsRefused) {
  const std::string bytes =
      testing::raw_zip({{"a", "xyz"}, {"b", "pq", 0, 0, true}});
  const uint64_t b = testing::deflate_bytes("pq").size();
  EXPECT_TRUE(check(bytes, {3, b}));
  for (const auto& sizes :
       std::vector<std::vector<uint64_t>>{{3, b + 1}, {3}, {3, b, 0}, {}}) {
    auto result = check(bytes, sizes);
    ASSERT_FALSE(result) << sizes.size();
    EXPECT_EQ(result.error().kind, ZipLayoutFault::kDirectory);
  }
  auto empty = check(testing::raw_zip({}), {});
  EXPECT_TRUE(empty);
}

// A record with no name, extra field or comment has nothing after its
// fixed part to read.
TEST_F(ZipLayoutTest, RecordsOfTheFixedPartAloneAreRead) {
  EXPECT_TRUE(check(testing::raw_zip({{"", "x"}, {"b", "yz"}}), {1, 2}));
}

// Of two entries that overlap, the one named is the later by offset, or
// by the directory's order when both start at one offset.
TEST_F(ZipLayoutTest, NamesTheLaterEntryByOffset) {
  // Local headers and data: "first" at 0, "second" at 36, "third" at 73.
  const std::string plain =
      testing::raw_zip({{"first", "x"}, {"second", "y"}, {"third", "x"}});
  const size_t central = get32(plain, plain.size() - 22 + 16);
  struct Case {
    uint32_t first_at;  // where the record of "first" points instead
    uint64_t named;
  };
  for (const Case& c : {Case{37, 0}, Case{73, 2}}) {
    std::string bytes = plain;
    set32(bytes, central + 42, c.first_at);
    auto result = check(bytes, {1, 1, 1});
    ASSERT_FALSE(result) << c.first_at;
    EXPECT_EQ(result.error().kind, ZipLayoutFault::kOverlapsEntry);
    EXPECT_EQ(result.error().entry, c.named) << c.first_at;
  }
}

// An end record inside the comment of the real one, with a directory of
// its own that points every record at one local header: libzip reads the
// real directory, but the archive is refused all the same, since each
// directory that agrees with libzip's entries is checked.
TEST_F(ZipLayoutTest, EveryDirectoryThatCouldBeTheOneIsChecked) {
  const std::vector<RawEntry> entries = {{"pack.json", R"({"id":"p"})"},
                                         {"presets/a.json", "{}"}};
  const std::string plain = testing::raw_zip(entries);
  const size_t central = get32(plain, plain.size() - 22 + 16);
  const size_t central_size = get32(plain, plain.size() - 22 + 12);
  std::string fake = plain.substr(central, central_size);
  set32(fake, 42, 0);
  set32(fake, 46 + 9 + 42, 0);  // after "pack.json"'s record
  const std::string fake_end = plain.substr(plain.size() - 22);
  std::string comment = fake + fake_end;
  std::string bytes = testing::raw_zip(entries, comment);
  // The fake end record: its directory is the fake one, in the comment.
  set32(bytes, bytes.size() - 22 + 16, static_cast<uint32_t>(plain.size()));

  const auto path = tmp_.write("two.zip", bytes);
  auto archive = ZipArchive::open(path.string());
  ASSERT_FALSE(archive);
  EXPECT_EQ(archive.error().kind, ZipArchive::OpenError::kDamaged);
  EXPECT_EQ(archive.error().entry, "presets/a.json");
  EXPECT_EQ(archive.error().text, "its data overlaps another entry's");
}

// Beyond 65,535 entries: ZIP64 end records (Python's zipfile), or a 16-bit
// count that wrapped around, which libzip reads as well.
TEST_F(ZipLayoutTest, ArchivesOfManyEntriesOpen) {
  constexpr int kExtra = 65536;
  std::vector<RawEntry> entries = {{"pack.json", R"({"id":"demo"})"}};
  for (int i = 0; i < kExtra; ++i) {
    entries.push_back({"presets/" + std::to_string(i) + ".json", ""});
  }
  const std::string wrapped =
      testing::raw_zip(entries, "", testing::RawZipForm::kWrappedCount);
  ASSERT_EQ(wrapped[wrapped.size() - 22 + 10], 1);  // 65,537 modulo 65,536
  struct Case {
    std::string path;
    size_t count;
  };
  const Case cases[] = {
      {testing::write_python_archive(tmp_.path() / "python.zip", kExtra)
           .string(),
       testing::ordinary_pack_files().size() + kExtra},
      {tmp_.write("wrapped.zip", wrapped).string(), entries.size()},
  };
  for (const auto& c : cases) {
    auto archive = ZipArchive::open(c.path);
    ASSERT_TRUE(archive) << c.path << ": " << archive.error().text;
    EXPECT_EQ(archive->entries().size(), c.count) << c.path;
  }
}

}  // namespace
}  // namespace kv
