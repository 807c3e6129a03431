/*
 * Tests open_pack_file, which opens a .kvpack ZIP archive and returns the archive, the folder
 * prefix the pack sits under and the pack's PackInfo, or else one error message. The fixture
 * writes each archive into a temporary folder, either through write_zip or as the bytes raw_zip
 * lays out from RawEntry records, so that damaged or unusual archives can be built. Checks run in
 * a fixed order and each case fails on the first rule it breaks: file kind, ZIP structure and
 * overlapping data, pack.json and the presets folder, text and JSON, then the id. The entry
 * readers from archive.open_entry are tested apart: they stop at an entry's recorded size and
 * report checksum and inflate errors.
 */
#include "packs/pack_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "packs/pack_test_support.h"
#include "packs/zip_fixtures.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

using testing::RawEntry;
using testing::ZipItem;

class PackReaderTest : public ::testing::Test {
 protected:
  std::string zip(const std::vector<ZipItem>& items,
                  const std::string& name = "pack.kvpack") {
    auto path = tmp_.path() / name;
    testing::write_zip(path, items);
    return path.string();
  }
  // Writes raw_zip's bytes unchanged, so a record can disagree with the data it describes.
  std::string raw(const std::vector<RawEntry>& entries,
                  const std::string& name = "pack.kvpack") {
    return tmp_.write(name, testing::raw_zip(entries)).string();
  }
  testing::TempDir tmp_;
};

const std::string kMissing = "Not a Kestrova pack: pack.json is missing";
const std::string kNoPresets =
    "Not a Kestrova pack: the presets folder is missing";

TEST_F(PackReaderTest, FindsTheRoot) {
  struct Case {
    std::vector<ZipItem> items;
    const char* root;  // nullptr: fails with kMissing
  };
  const std::string pj = R"({"id":"p"})";
  // The root is "" or one top folder, and a top folder counts only when nothing sits beside it,
  // not even __MACOSX or a readme; pack.json at the top wins over one inside a folder, and the
  // name must match in case.
  const Case cases[] = {
      {{{"pack.json", pj}, {"presets/a.json", "{}"}}, ""},
      {{{"Fades/pack.json", pj}, {"Fades/presets/a.json", "{}"}}, "Fades/"},
      {{{"Fades/pack.json", pj}, {"pack.json", pj}, {"presets/", ""}}, ""},
      {{{"__MACOSX/x", ""}, {"Fades/pack.json", pj}, {"Fades/presets/", ""}},
       nullptr},
      {{{"Fades/pack.json", pj}, {"Fades/presets/", ""}, {"__MACOSX/x", ""}},
       nullptr},
      {{{"pack.json", pj}, {"presets/", ""}, {"__MACOSX/x", ""}}, ""},
      {{{"readme.txt", ""}, {"Fades/pack.json", pj}, {"Fades/presets/", ""}},
       nullptr},
      {{{"Outer/Inner/pack.json", pj}, {"Outer/Inner/presets/", ""}}, nullptr},
      {{{"Pack.json", pj}, {"presets/", ""}}, nullptr},
      {{{"readme.txt", ""}}, nullptr},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto pack = open_pack_file(zip(cases[i].items));
    if (cases[i].root == nullptr) {
      ASSERT_FALSE(pack) << i;
      EXPECT_EQ(pack.error(), kMissing) << i;
    } else {
      ASSERT_TRUE(pack) << i << ": " << pack.error();
      EXPECT_EQ(pack->root, cases[i].root) << i;
    }
  }
}

TEST_F(PackReaderTest, MessagesInCheckOrder) {
  struct Case {
    std::string bytes;
    std::string message;
  };
  auto r = [](std::vector<RawEntry> e) { return testing::raw_zip(e); };
  // The trailing slash makes this a folder entry; "presets" without it is a file, which leaves the
  // folder missing.
  const RawEntry presets{"presets/", ""};
  // Each case passes every check before its own, so the messages follow the order: ZIP archive,
  // pack.json present, presets a folder, readable text, valid JSON, then a usable id; 128 nested
  // brackets go past the JSON recursion limit at column 128.
  const Case cases[] = {
      {"", "Not a pack file: it is not a ZIP archive"},
      {"PK\x03\x04 garbage", "Not a pack file: it is not a ZIP archive"},
      {r({}), kMissing},
      {r({{"pack.json", "{}"}, {"presets", ""}}), kNoPresets},
      {r({{"pack.json", "{}"}}), kNoPresets},
      // An encrypted pack.json can't be opened, so there is none.
      {r({{"pack.json", "{}", 0, 1}, presets}), kMissing},
      {r({{"pack.json", "{}", 0, 0, false, {}, 1234}, presets}),
       "pack.json is not readable text"},
      {r({{"pack.json", "{\"a\":\"\xff\"}"}, presets}),
       "pack.json is not readable text"},
      {r({{"pack.json", ""}, presets}),
       "pack.json is not valid JSON: EOF while parsing a value at line 1 "
       "column 0"},
      {r({{"pack.json", "{} x"}, presets}),
       "pack.json is not valid JSON: trailing characters at line 1 column 4"},
      {r({{"pack.json", std::string(128, '[') + std::string(128, ']')},
          presets}),
       "pack.json is not valid JSON: recursion limit exceeded at line 1 "
       "column 128"},
      {r({{"pack.json", R"({"id":"my pack"})"}, presets}),
       "The pack id \"my pack\" can only use Latin letters, digits, \".\", "
       "\"_\" and \"-\" (pack.json \"id\")"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Every case rewrites the same m.kvpack, so each opens only its own bytes.
    auto path = tmp_.write("m.kvpack", cases[i].bytes);
    auto pack = open_pack_file(path.string());
    ASSERT_FALSE(pack) << i;
    EXPECT_EQ(pack.error(), cases[i].message) << i;
  }
}

TEST_F(PackReaderTest, CantOpen) {
  const std::string path = (tmp_.path() / "missing.kvpack").string();
  auto pack = open_pack_file(path);
  ASSERT_FALSE(pack);
  // The message holds the path as given, then the OS error text with its number.
  EXPECT_EQ(pack.error(),
            "Can't open " + path + ": No such file or directory (os error 2)");
}

// Only regular files are read: a FIFO (which would wait for a writer), a
// device and a folder are refused at once, whatever their names.
TEST_F(PackReaderTest, NotARegularFile) {
  const fs::path fifo = tmp_.path() / "x.kvpack";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(tmp_.path() / "folder.kvpack");
  fs::create_symlink("/dev/zero", tmp_.path() / "zero.kvpack");
  const std::string answer = testing::run_in_child(
      [] { alarm(20); },  // a read that blocks ends the child, not the test
      [&] {
        std::string out;
        // The link to /dev/zero leads to a device and is refused like the FIFO and the folder,
        // with no read from any of them.
        for (const char* name : {"x.kvpack", "folder.kvpack", "zero.kvpack"}) {
          auto pack = open_pack_file((tmp_.path() / name).string());
          out += pack ? std::string("opened") : pack.error();
          out += "\n";
        }
        return out;
      });
  const std::string refused = "Not a pack file: it is not a regular file\n";
  EXPECT_EQ(answer, refused + refused + refused);
}

TEST_F(PackReaderTest, IdFromPackJsonOrFileName) {
  struct Case {
    std::string pack_json;
    std::string file;
    std::string want;  // the id, or the message
    bool ok;
  };
  // The first id is trimmed to "a1" despite the bytes ahead of the object; without a string "id"
  // the file name minus ".kvpack" is used, a name that is only ".kvpack" keeps it whole, and the
  // message cites pack.json "id" even then.
  const Case cases[] = {
      {"\xEF\xBB\xBF\xEF\xBB\xBF{\"id\":\" a1 \"}", "x.kvpack", "a1", true},
      {"[1,2]", "fades.plus.kvpack", "fades.plus", true},
      {"5", "noext", "noext", true},
      {R"({"id":7})", "Smooth Fades.kvpack",
       "The pack id \"Smooth Fades\" can only use Latin letters, digits, "
       "\".\", \"_\" and \"-\" (pack.json \"id\")",
       false},
      {"{}", ".kvpack",
       "The pack id \".kvpack\" can only use Latin letters, digits, \".\", "
       "\"_\" and \"-\" (pack.json \"id\")",
       false},
  };
  for (const auto& c : cases) {
    auto pack = open_pack_file(
        zip({{"pack.json", c.pack_json}, {"presets/", ""}}, c.file));
    if (c.ok) {
      ASSERT_TRUE(pack) << c.file << ": " << pack.error();
      EXPECT_EQ(pack->info.id, c.want);
      EXPECT_EQ(pack->info.name, c.want);  // no "name": the id
    } else {
      ASSERT_FALSE(pack);
      EXPECT_EQ(pack.error(), c.want);
    }
  }
}

TEST_F(PackReaderTest, CountsAndCategories) {
  // Name and version are trimmed, and keys the reader doesn't use, like "x", are ignored.
  const std::string pj =
      R"({"id":"p","name":" Fades ","version":" 1.2 ","x":[1]})";
  auto pack = open_pack_file(zip({
      {"pack.json", pj},
      {"presets/01 Zoom/a.json", "aaaa", true},
      {"presets/01 Zoom/b.JSON", "bb"},
      {"presets/02 Fade/c.json", "c"},
      {"presets/readme.txt", "12345"},
      {"presets/Empty/", ""},
      {"presets/Extras/deep/notes.txt", "n"},
  }));
  ASSERT_TRUE(pack) << pack.error();
  const PackInfo& info = pack->info;
  EXPECT_EQ(info.name, "Fades");
  EXPECT_EQ(info.version, "1.2");
  // Only files ending in .json, in any letter case, count: a.json, b.JSON and c.json.
  EXPECT_EQ(info.presets, 3u);
  // Size is pack.json plus every file under presets, preset or not: 4 + 2 + 1 + 5 + 1 bytes.
  EXPECT_EQ(info.size, pj.size() + 4 + 2 + 1 + 5 + 1);
  // Numbers are stripped and the categories come in number order; Empty, with nothing inside,
  // gives none, while Extras counts through the notes.txt deep inside it.
  EXPECT_EQ(info.categories,
            std::vector<std::string>({"Zoom", "Fade", "Extras"}));
  EXPECT_FALSE(info.cover.has_value());

  // A "category" in pack.json replaces the folder categories and is trimmed.
  auto with_category =
      open_pack_file(zip({{"pack.json", R"({"id":"p","category":" Titles "})"},
                          {"presets/01 Zoom/a.json", ""}}));
  ASSERT_TRUE(with_category);
  EXPECT_EQ(with_category->info.categories,
            std::vector<std::string>({"Titles"}));
}

TEST_F(PackReaderTest, UnopenableEntriesCountForNothing) {
  // The encrypted and bzip2 entries can't be opened, so they add nothing to presets, size or
  // categories: 12 is pack.json's 10 bytes plus a.json's 2.
  const RawEntry entries[] = {
      {"pack.json", R"({"id":"p"})"},
      {"presets/a.json", "12"},
      {"presets/Secret/b.json", "345", 0, 1},  // encrypted
      {"presets/Odd/c.json", "6789", 12},      // bzip2
  };
  auto pack = open_pack_file(raw({std::begin(entries), std::end(entries)}));
  ASSERT_TRUE(pack) << pack.error();
  EXPECT_EQ(pack->info.presets, 1u);
  EXPECT_EQ(pack->info.size, 10u + 2u);
  EXPECT_TRUE(pack->info.categories.empty());
}

TEST_F(PackReaderTest, CoverRules) {
  const std::string pj = R"({"id":"p"})";
  const std::string big(2 * 1024 * 1024 + 1, 'x');
  // A cover of exactly 2 MiB still passes, and its data URL is the 22 characters of
  // "data:image/png;base64," plus 4 for every 3 bytes, rounded up.
  const std::string limit(2 * 1024 * 1024, 'y');
  struct Case {
    std::vector<RawEntry> extra;
    const char* want_prefix;  // nullptr: no cover
    size_t want_len = 0;
  };
  // Covers sit at the pack root under any letter case, with png chosen before jpg; a png over 2
  // MiB gives way to the jpg, and a png whose read fails leaves no cover even though a jpg is
  // there.
  const Case cases[] = {
      {{{"COVER.png", "a"}, {"cover.jpg", "b"}}, "data:image/png;base64,YQ=="},
      {{{"cover.png", big}, {"cover.jpg", "b"}}, "data:image/jpeg;base64,Yg=="},
      {{{"cover.png", limit}},
       "data:image/png;base64,eXl5",
       22 + 4 * ((limit.size() + 2) / 3)},
      {{{"cover.png", "a", 0, 0, false, {}, 99}, {"cover.jpg", "b"}}, nullptr},
      {{{"presets/cover.png", "a"}, {"x/cover.png", "a"}}, nullptr},
      {{{"cover.webp", "hi", 0, 0, true}}, "data:image/webp;base64,aGk="},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Every case follows a valid pack.json and presets folder, so only the cover rules decide.
    std::vector<RawEntry> entries = {{"pack.json", pj}, {"presets/", ""}};
    entries.insert(entries.end(), cases[i].extra.begin(), cases[i].extra.end());
    auto pack = open_pack_file(raw(entries));
    ASSERT_TRUE(pack) << i << ": " << pack.error();
    if (cases[i].want_prefix == nullptr) {
      EXPECT_FALSE(pack->info.cover.has_value()) << i;
      continue;
    }
    ASSERT_TRUE(pack->info.cover.has_value()) << i;
    EXPECT_TRUE(pack->info.cover->starts_with(cases[i].want_prefix))
        << i << ": " << pack->info.cover->substr(0, 40);
    if (cases[i].want_len != 0) {
      EXPECT_EQ(pack->info.cover->size(), cases[i].want_len);
    }
  }
}

TEST_F(PackReaderTest, NameEncodings) {
  // Names without flag bit 11 are read as code page 437 and turned into UTF-8, names with it are
  // taken as UTF-8, and the two unnumbered categories come out in name order, not archive order.
  auto pack = open_pack_file(raw({
      {"pack.json", R"({"id":"p"})"},
      {"presets/\x81 CP/a.json", ""},                 // code page 437
      {"presets/\xC3\xA9 UTF/a.json", "", 0, 0x800},  // flag bit 11
  }));
  ASSERT_TRUE(pack) << pack.error();
  EXPECT_EQ(pack->info.categories,
            std::vector<std::string>({"\xC3\xA9 UTF", "\xC3\xBC CP"}));
}

TEST_F(PackReaderTest, EntryDataChecks) {
  // 5,000 repeats compress well, so half the deflated bytes end the stream early.
  const std::string text = std::string(5000, 'z') + "end";
  const std::string deflated = testing::deflate_bytes(text);
  // Entries 1 to 3 each break one check: a wrong checksum, a cut-off stream, and bytes that are no
  // deflate stream at all.
  auto pack = open_pack_file(raw({
      {"pack.json", R"({"id":"p"})"},
      {"presets/crc.json", "{}", 0, 0, false, {}, 7},
      {"presets/short.json", text, 8, 0, false,
       deflated.substr(0, deflated.size() / 2)},
      {"presets/bad.json", text, 8, 0, false, std::string(40, '\xff')},
  }));
  ASSERT_TRUE(pack) << pack.error();
  const char* want[] = {"Invalid checksum", "incomplete deflate stream",
                        "corrupt deflate stream"};
  // Index 0 is pack.json; each entry opens fine, and reading goes on until an error or a
  // zero-length read.
  for (uint64_t i = 1; i <= 3; ++i) {
    auto reader = pack->archive.open_entry(i);
    ASSERT_TRUE(reader) << reader.error();
    char buffer[1 << 16];
    Result<size_t> n;
    while ((n = reader->read(buffer)) && *n > 0) {
    }
    ASSERT_FALSE(n) << i;
    EXPECT_EQ(n.error(), want[i - 1]);
  }
}

const std::string kTooLarge =
    "Not a Kestrova pack: pack.json is larger than 1 MiB";
const std::string kUnreadable = "pack.json is not readable text";

TEST_F(PackReaderTest, PackJsonSizeLimit) {
  const std::string head = R"({"id":"p"})";
  // Padding with spaces keeps the JSON valid at exactly kMaxPackJsonBytes.
  const std::string at_limit =
      head + std::string(kMaxPackJsonBytes - head.size(), ' ');
  // 13 bytes of data recorded as 10: short by only 3, yet refused like the far larger case.
  RawEntry understated{"pack.json", head + "   ", 0, 0, true};
  understated.recorded_size = static_cast<uint32_t>(head.size());
  struct Case {
    const char* what;
    RawEntry pack_json;
    const char* error;  // nullptr: opens
  };
  const Case cases[] = {
      {"exactly the limit", {"pack.json", at_limit}, nullptr},
      {"one byte over", {"pack.json", at_limit + " "}, kTooLarge.c_str()},
      {"over, deflated",
       {"pack.json", at_limit + " ", 0, 0, true},
       kTooLarge.c_str()},
      // The central directory claims 10 bytes; the data says otherwise.
      // Reading stops at the recorded size, so the data that goes on past
      // it is a damaged entry, whatever its length.
      {"over, size understated",
       {"pack.json", at_limit + " ", 0, 0, true, {}, {}, false, 0, 10},
       kUnreadable.c_str()},
      {"under, size understated", understated, kUnreadable.c_str()},
  };
  for (const auto& c : cases) {
    auto pack = open_pack_file(raw({c.pack_json, {"presets/", ""}}));
    if (c.error == nullptr) {
      EXPECT_TRUE(pack) << c.what << ": " << pack.error();
    } else {
      ASSERT_FALSE(pack) << c.what;
      EXPECT_EQ(pack.error(), c.error) << c.what;
    }
  }
}

// A small file whose pack.json inflates to far more than the memory that
// the call is given (and than the size it records): refused while
// inflating, within that memory.
TEST_F(PackReaderTest, InflateBombStaysWithinMemory) {
  // A small stream that inflates to 512 MiB, eight times the 64 MiB the call may use below.
  const std::string path = raw({
      {"pack.json",
       R"({"id":"p"} )",
       8,
       0,
       false,
       testing::deflate_run(R"({"id":"p"} )", uint64_t{512} << 20),
       {},
       false,
       0,
       10},
      {"presets/", ""},
  });
  const std::string answer = testing::run_with_memory_cap(64 << 20, [&] {
    auto pack = open_pack_file(path);
    return pack ? std::string("opened") : pack.error();
  });
  EXPECT_EQ(answer, kUnreadable);
}

// Entries whose data overlap (so that a small file would unpack to far
// more than its size) are refused before anything else is looked at.
TEST_F(PackReaderTest, OverlappingEntriesAreRefused) {
  const RawEntry pj{"pack.json", R"({"id":"p"})"};
  const RawEntry presets{"presets/", ""};
  // Thirty records, one deflated stream of 4 MiB: 120 MiB from 26 KB.
  const std::vector<RawEntry> bomb =
      testing::overlap_bomb(pj.data, 30, uint64_t{4} << 20);
  RawEntry quoting{"presets/a.json", ""};
  // The error names the later entry, b.json, not a.json, whose data takes in b.json's.
  quoting.quotes_next = true;
  RawEntry into_directory{"presets/a.json", "{}"};
  // A recorded compressed size of 12 for 2 bytes of data: the extra 10 reach into the central
  // directory.
  into_directory.recorded_compressed_size = 2 + 10;
  std::string no_header = testing::raw_zip({pj, presets});
  no_header[3] = '\x05';  // pack.json's local header: PK\3\5
  // The first central record is pack.json's; its offset field is at 42.
  std::string past_end = testing::raw_zip({pj, presets});
  // Reads the low 16 bits of the central directory offset, little-endian, 6 and 5 bytes before the
  // end, where the end record keeps it when it has no comment; this file is small enough for the
  // upper bits to be zero.
  const size_t central =
      static_cast<unsigned char>(past_end[past_end.size() - 6]) |
      (static_cast<unsigned char>(past_end[past_end.size() - 5]) << 8);
  // Moves pack.json's local header offset far beyond the end of the file.
  past_end.replace(central + 42, 4, "\x00\x00\x00\x01", 4);
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  };
  const std::string damaged = "The pack file is damaged ";
  const Case cases[] = {
      {"one stream under many records", testing::raw_zip(bomb),
       damaged + "(presets/11.json): its data overlaps another entry's"},
      {"one entry's data quotes the next entry",
       testing::raw_zip({pj, presets, quoting, {"presets/b.json", "{}"}}),
       damaged + "(presets/b.json): its data overlaps another entry's"},
      {"data that runs into the directory",
       testing::raw_zip({pj, presets, into_directory}),
       damaged + "(presets/a.json): its data overlaps the archive's directory"},
      {"a local header that says its data is longer",
       testing::raw_zip(
           {pj, presets, {"presets/a.json", "{}", 0, 0, false, {}, {}, true}}),
       damaged + "(presets/a.json): its data overlaps the archive's directory"},
      {"no local header where the record says", no_header,
       damaged + "(pack.json): its local header is damaged"},
      {"a local header past the end of the file", past_end,
       damaged + "(pack.json): its local header is damaged"},
      {"ZIP64", testing::raw_zip(bomb, "", testing::RawZipForm::kZip64),
       damaged + "(presets/11.json): its data overlaps another entry's"},
  };
  for (const auto& c : cases) {
    auto pack = open_pack_file(tmp_.write("o.kvpack", c.bytes).string());
    ASSERT_FALSE(pack) << c.what;
    EXPECT_EQ(pack.error(), c.message) << c.what;
  }
}

// The check comes right after the archive is read, before the pack's own
// checks: even an archive without pack.json is refused as damaged.
TEST_F(PackReaderTest, OverlapsAreFoundBeforeThePacksChecks) {
  RawEntry second{"b", "x"};
  // Points b at a's data, the plainest overlap of two entries.
  second.shares_data_of = 0;
  auto pack = open_pack_file(raw({{"a", "x"}, second}));
  ASSERT_FALSE(pack);
  EXPECT_EQ(pack.error(),
            "The pack file is damaged (b): its data overlaps another entry's");
  // What libzip can't read at all is still no ZIP archive.
  auto not_zip = open_pack_file(tmp_.write("n.kvpack", "PK\x05\x06").string());
  ASSERT_FALSE(not_zip);
  EXPECT_EQ(not_zip.error(), "Not a pack file: it is not a ZIP archive");
}

// Archives as common writers make them pass, whatever their form.
TEST_F(PackReaderTest, OrdinaryArchivesPass) {
  // Every archive holds the same demo pack, so the same id, counts, size and category are expected
  // whatever wrote it.
  for (const auto& archive : testing::write_ordinary_archives(tmp_.path())) {
    auto pack = open_pack_file(archive.path.string());
    ASSERT_TRUE(pack) << archive.what << ": " << pack.error();
    EXPECT_EQ(pack->info.id, "demo") << archive.what;
    EXPECT_EQ(pack->info.presets, 2u) << archive.what;
    EXPECT_EQ(pack->info.size, 27u + 3000u) << archive.what;
    EXPECT_EQ(pack->info.categories, std::vector<std::string>({"Looks"}))
        << archive.what;
  }
}

// Offsets past 4 GiB, in a sparse file: the ZIP64 fields are read whole,
// and an overlap there is found as anywhere.
TEST_F(PackReaderTest, PacksLargerThan4GiB) {
  // 5 GiB of zeros ahead of pack.json push the later offsets past 4 GiB, and the sparse file keeps
  // this cheap on disk.
  RawEntry hole{"presets/hole.bin", ""};
  hole.zeros = uint64_t{5} << 30;
  RawEntry shared{"presets/b.json", "{}"};
  // Index 3 is presets/a.json, after the hole, pack.json and presets/.
  shared.shares_data_of = 3;
  struct Case {
    std::vector<RawEntry> after;
    const char* error;  // nullptr: passes
  };
  const Case cases[] = {
      {{{"presets/a.json", "{}"}}, nullptr},
      {{{"presets/a.json", "{}"}, shared},
       "The pack file is damaged (presets/b.json): its data overlaps another "
       "entry's"},
  };
  for (const auto& c : cases) {
    std::vector<RawEntry> entries = {
        hole, {"pack.json", R"({"id":"p"})"}, {"presets/", ""}};
    entries.insert(entries.end(), c.after.begin(), c.after.end());
    const fs::path path = tmp_.path() / "large.kvpack";
    testing::write_raw_zip(path, entries, "", testing::RawZipForm::kZip64);
    // Confirms the file really went past 4 GiB before the reader sees it.
    ASSERT_GT(fs::file_size(path), uint64_t{5} << 30);
    auto pack = open_pack_file(path.string());
    if (c.error == nullptr) {
      ASSERT_TRUE(pack) << pack.error();
      // The hole counts like any file under presets: 5 GiB plus pack.json's 10 bytes and a.json's
      // 2.
      EXPECT_EQ(pack->info.size, (uint64_t{5} << 30) + 10 + 2);
    } else {
      ASSERT_FALSE(pack);
      EXPECT_EQ(pack.error(), c.error);
    }
  }
}

// However much an entry's data inflates to, no more than its recorded
// size comes out of it; the read that would go past it fails.
TEST_F(PackReaderTest, ReadsStopAtTheRecordedSize) {
  const uint64_t run = uint64_t{1} << 20;
  // One byte more than the run, with 100,000 recorded for both entries, so each one's data goes
  // past its record.
  const std::string data(run + 1, 'x');
  RawEntry deflated{"presets/d.json", data, 8};
  deflated.compressed = testing::deflate_run("x", run);
  deflated.recorded_size = 100000;
  RawEntry stored{"presets/s.json", data};
  stored.recorded_size = 100000;
  auto pack =
      open_pack_file(raw({{"pack.json", R"({"id":"p"})"},
                          deflated,
                          stored,
                          {"presets/exact.json", std::string(8192, 'e')},
                          {"presets/empty.json", ""}}));
  ASSERT_TRUE(pack) << pack.error();
  struct Case {
    uint64_t index;
    uint64_t size;
    const char* error;  // nullptr: reads to the end
  };
  const Case cases[] = {
      {1, 100000, "entry is larger than its recorded size"},
      {2, 100000, "entry is larger than its recorded size"},
      {3, 8192, nullptr},
      {4, 0, nullptr},
  };
  // Readers give exactly the recorded bytes and fail on the next read; an entry ending at its
  // recorded size ends with a zero-length read, even right after a full buffer or with no data at
  // all.
  for (const auto& c : cases) {
    auto reader = pack->archive.open_entry(c.index);
    ASSERT_TRUE(reader) << reader.error();
    char buffer[4096];  // divides 8192: the data ends right at a full read
    uint64_t total = 0;
    Result<size_t> n;
    while ((n = reader->read(buffer)) && *n > 0) total += *n;
    EXPECT_EQ(total, c.size) << c.index;
    if (c.error == nullptr) {
      EXPECT_TRUE(n) << c.index << ": " << n.error();
    } else {
      ASSERT_FALSE(n) << c.index;
      EXPECT_EQ(n.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace kv
