/*
 * Tests ZipArchive against archives built byte by byte here and by the shared fixtures. build lays
 * out local headers, a central directory and an end record from an Archive description, so each
 * case can bend one field. The fixture class writes the bytes to a temporary a.zip and reads
 * entries back through small buffers. The cases cover name decoding, damaged archives that must
 * fail to open, ZIP64 sizes and end records, read failures of single entries, and interleaved
 * readers.
 */
#include "packs/zip_archive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packs/zip_fixtures.h"
#include "testing/temp_dir.h"

namespace kv {
namespace {

// Little-endian, as ZIP fields are; wider values are written lower half first.
void put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}
void put64(std::string& out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v));
  put32(out, static_cast<uint32_t>(v >> 32));
}

// One entry of a hand-made archive: what raw_zip can't write (extra fields
// in the central directory, ZIP64 sizes, odd end records).
struct Entry {
  std::string name;
  std::string data;
  // Written to both headers; 0x800 marks the name as UTF-8.
  uint16_t flags = 0;
  // Appended after the name, in the central record only.
  std::string central_extra;
  bool zip64_sizes = false;  // 0xFFFFFFFF sizes, the real ones in the extra
  std::optional<std::string> stored;  // the data bytes as written, method 8
};

struct Archive {
  std::vector<Entry> entries;
  uint16_t disk = 0;
  uint32_t directory_offset_shift = 0;  // added to the recorded offset
};

// Local headers get no extra field and truncated 32-bit sizes even when zip64_sizes is set, so
// only the central record holds the real sizes. Times are zero, and the CRC covers the
// uncompressed data.
std::string build(const Archive& a) {
  std::string local, central;
  for (const Entry& e : a.entries) {
    const std::string bytes = e.stored ? *e.stored : e.data;
    const uint16_t method = e.stored ? 8 : 0;
    const uint32_t crc = testing::crc32_of(e.data);
    const uint32_t offset = static_cast<uint32_t>(local.size());
    put32(local, 0x04034b50);
    put16(local, 20);
    put16(local, e.flags);
    put16(local, method);
    put32(local, 0);
    put32(local, crc);
    put32(local, static_cast<uint32_t>(bytes.size()));
    put32(local, static_cast<uint32_t>(e.data.size()));
    put16(local, static_cast<uint32_t>(e.name.size()));
    put16(local, 0);
    local += e.name + bytes;

    std::string extra = e.central_extra;
    if (e.zip64_sizes) {
      // ZIP64 extra field: id 1, 16 bytes, with the uncompressed size before the compressed one.
      put16(extra, 0x0001);
      put16(extra, 16);
      put64(extra, e.data.size());
      put64(extra, bytes.size());
    }
    put32(central, 0x02014b50);
    put16(central, 45);
    put16(central, 45);
    put16(central, e.flags);
    put16(central, method);
    put32(central, 0);
    put32(central, crc);
    put32(central,
          e.zip64_sizes ? 0xFFFFFFFF : static_cast<uint32_t>(bytes.size()));
    put32(central,
          e.zip64_sizes ? 0xFFFFFFFF : static_cast<uint32_t>(e.data.size()));
    put16(central, static_cast<uint32_t>(e.name.size()));
    put16(central, static_cast<uint32_t>(extra.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += e.name + extra;
  }
  std::string out = local + central;
  put32(out, 0x06054b50);
  put16(out, a.disk);
  put16(out, a.disk);
  put16(out, static_cast<uint32_t>(a.entries.size()));
  put16(out, static_cast<uint32_t>(a.entries.size()));
  put32(out, static_cast<uint32_t>(central.size()));
  // A shift of 1 records a directory start one byte past the real one.
  put32(out, static_cast<uint32_t>(local.size()) + a.directory_offset_shift);
  // An empty comment makes the end record the file's last 22 bytes, which the cut case relies on.
  put16(out, 0);
  return out;
}

// An Info-ZIP Unicode path field for a name whose plain form is `plain`.
std::string unicode_path(std::string_view plain, std::string_view utf8) {
  std::string f;
  put16(f, 0x7075);
  put16(f, static_cast<uint32_t>(5 + utf8.size()));
  f.push_back(1);
  // The CRC of the plain name ties the field to that name. The last Names case gives another
  // name's CRC, so the field is ignored.
  put32(f, testing::crc32_of(plain));
  f += utf8;
  return f;
}

class ZipArchiveTest : public ::testing::Test {
 protected:
  tl::expected<ZipArchive, ZipArchive::OpenError> open(
      const std::string& bytes) {
    // Every call rewrites the same a.zip, replacing the previous case's archive.
    return ZipArchive::open(tmp_.write("a.zip", bytes).string());
  }
  // The whole data of entry `i`, or the reader's failure.
  static Result<std::string> read_all(const ZipArchive& archive, uint64_t i) {
    auto reader = archive.open_entry(i);
    if (!reader) return Fail(reader.error());
    std::string out;
    char buffer[7];  // small, so that reads end mid-stream
    for (;;) {
      auto n = reader->read(buffer);
      if (!n) return Fail(n.error());
      if (*n == 0) return out;
      out.append(buffer, *n);
    }
  }
  testing::TempDir tmp_;
};

// A NUL in a name is expected back as a space. Names without the UTF-8 flag are read as code page
// 437 unless a matching Unicode path field replaces them.
TEST_F(ZipArchiveTest, Names) {
  struct Case {
    Entry entry;
    std::string name;
  } cases[] = {
      {{.name = "plain/a.json"}, "plain/a.json"},
      {{.name = std::string("nul\0in", 6)}, "nul in"},
      {{.name = "\x81\xE1"}, "\xC3\xBC\xC3\x9F"},  // code page 437
      {{.name = "\xC3\xA9", .flags = 0x800}, "\xC3\xA9"},
      // A Unicode path field counts only when it belongs to the name.
      {{.name = "x\x81",
        .central_extra = unicode_path("x\x81", "x\xE2\x82\xAC")},
       "x\xE2\x82\xAC"},
      {{.name = "x\x81", .central_extra = unicode_path("other", "y")},
       "x\xC3\xBC"},
  };
  for (const Case& c : cases) {
    auto archive = open(build({.entries = {c.entry}}));
    ASSERT_TRUE(archive) << c.name << ": " << archive.error().text;
    ASSERT_EQ(archive->entries().size(), 1u);
    EXPECT_EQ(archive->entries()[0].name, c.name);
  }
}

TEST_F(ZipArchiveTest, DamagedArchivesFailToOpen) {
  // The header claims 40 data bytes, yet none follow it in the central record.
  std::string extra_overrun;
  put16(extra_overrun, 0x5455);
  put16(extra_overrun, 40);
  const Archive cases[] = {
      {.entries = {{.name = "\xFF", .flags = 0x800}}},  // flagged, not UTF-8
      {.entries = {{.name = "a", .central_extra = extra_overrun}}},
      {.entries = {{.name = "a"}}, .disk = 1},
      {.entries = {{.name = "a", .data = "x"}}, .directory_offset_shift = 1},
  };
  // Each case must be refused as a damaged archive, not as some other kind of open failure.
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto archive = open(build(cases[i]));
    ASSERT_FALSE(archive) << i;
    EXPECT_EQ(archive.error().kind, ZipArchive::OpenError::kArchive) << i;
  }
  // A comment that claims more bytes than follow hides the end record.
  std::string cut = build({.entries = {{.name = "a"}}});
  // The low byte of the comment length is second to last; 9 claims comment bytes that aren't
  // there.
  cut[cut.size() - 2] = 9;
  EXPECT_FALSE(open(cut));
}

TEST_F(ZipArchiveTest, Zip64SizesInTheExtraField) {
  const std::string text(3000, 'z');
  // The central sizes read 0xFFFFFFFF, so a size of 3000 can only come from the extra field.
  auto archive =
      open(build({.entries = {{.name = "big.json",
                               .data = text,
                               .zip64_sizes = true,
                               .stored = testing::deflate_bytes(text)}}}));
  ASSERT_TRUE(archive) << archive.error().text;
  EXPECT_EQ(archive->entries()[0].size, text.size());
  EXPECT_EQ(read_all(*archive, 0), text);
}

TEST_F(ZipArchiveTest, Zip64EndRecordsOfManyEntries) {
  // More entries than a plain end record can count: libzip's writer adds
  // the ZIP64 end records.
  std::vector<testing::ZipItem> items;
  // 65,600 entries exceed the 65,535 that a plain end record counts. Only the last entry has data,
  // so reading it back checks that the final index maps to the right entry.
  for (int i = 0; i < 65600; ++i) items.push_back({"e" + std::to_string(i)});
  items.back().data = "last";
  auto path = tmp_.path() / "many.zip";
  testing::write_zip(path, items);
  auto archive = ZipArchive::open(path.string());
  ASSERT_TRUE(archive) << archive.error().text;
  ASSERT_EQ(archive->entries().size(), items.size());
  EXPECT_EQ(archive->entries().back().name, "e65599");
  EXPECT_EQ(read_all(*archive, items.size() - 1), "last");
}

TEST_F(ZipArchiveTest, EntryFailures) {
  const std::string text = "a text long enough to make a real deflate stream";
  const std::string deflated = testing::deflate_bytes(text);
  std::string garbage = deflated;
  garbage[0] = '\xFF';
  garbage[1] = '\xFF';
  const struct {
    std::string stored;
    std::string error;
  } cases[] = {
      {deflated.substr(0, deflated.size() / 2), "incomplete deflate stream"},
      {garbage, "corrupt deflate stream"},
  };
  // Half a stream ends early, and a stream with a damaged start is corrupt; each case needs its
  // own message.
  for (const auto& c : cases) {
    auto archive = open(
        build({.entries = {{.name = "a", .data = text, .stored = c.stored}}}));
    ASSERT_TRUE(archive) << archive.error().text;
    auto got = read_all(*archive, 0);
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error(), c.error);
  }

  // A local header that is not one, and one whose data would run past the
  // end of the file.
  std::string bytes = build({.entries = {{.name = "a", .data = "hello"}}});
  std::string bad_signature = bytes;
  bad_signature[0] = 'X';
  std::string long_name = bytes;
  // Byte 26 is the low byte of the local name length. 0xFF makes a 255-byte name that runs past
  // this small file, while the central record still says "a", so open succeeds and only open_entry
  // fails.
  long_name[26] = '\xFF';
  for (const std::string& b : {bad_signature, long_name}) {
    auto archive = open(b);
    ASSERT_TRUE(archive) << archive.error().text;
    auto reader = archive->open_entry(0);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error(), "invalid Zip archive: Invalid local file header");
  }
}

TEST_F(ZipArchiveTest, ReadersOfOneArchiveInterleave) {
  // The installer and the inspection open entries one after another while
  // earlier readers may still be alive; each keeps its own place.
  std::vector<testing::RawEntry> raw;
  for (int i = 0; i < 40; ++i) {
    raw.push_back({"f" + std::to_string(i), std::string(100 + i, 'a' + i % 26),
                   0, 0, i % 2 == 1});
  }
  auto archive = open(testing::raw_zip(raw));
  ASSERT_TRUE(archive) << archive.error().text;
  std::vector<ZipEntryReader> readers;
  // All readers are opened before any read and moved into the vector, so each must survive a move.
  for (uint64_t i = 0; i < raw.size(); ++i) {
    auto reader = archive->open_entry(i);
    ASSERT_TRUE(reader) << i << ": " << reader.error();
    readers.push_back(std::move(*reader));
  }
  std::vector<std::string> got(raw.size());
  bool more = true;
  char buffer[9];
  // Round-robin 9-byte reads run until a round in which every reader answers 0, so a finished
  // reader must keep answering 0.
  while (more) {
    more = false;
    for (size_t i = 0; i < readers.size(); ++i) {
      auto n = readers[i].read(buffer);
      ASSERT_TRUE(n) << i << ": " << n.error();
      got[i].append(buffer, *n);
      more = more || *n > 0;
    }
  }
  for (size_t i = 0; i < raw.size(); ++i) EXPECT_EQ(got[i], raw[i].data) << i;
}

}  // namespace
}  // namespace kv
