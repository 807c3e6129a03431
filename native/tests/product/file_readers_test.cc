/*
 * Tests read_first_line, which reads a version file's first line, and file_sha256, which hashes a
 * file's contents. Both give no value for anything that is not a regular file that can be read to
 * its end: a missing path, a folder, a FIFO, or a device reached through a link.
 */
#include "product/file_readers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "testing/temp_dir.h"

namespace kv {
namespace {

// Two lowercase hex digits per byte, high half first: 0xBA becomes "ba".
std::string hex(const Sha256Digest& d) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : d) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

// Any number of leading UTF-8 BOMs are dropped, and ASCII and Unicode spaces are trimmed from both
// ends while inner spaces stay. Only LF ends a line, so "1.0\r2.0" is one line. The whole file
// must be UTF-8: a bad byte on a later line, or UTF-16 text, gives none. A first line that is
// empty after trimming also gives none, even when a later line holds a version.
TEST(ReadFirstLine, VersionFilesAsReleasesWriteThem) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string> line;
  } cases[] = {
      {"plain", "1.4.0", "1.4.0"},
      {"BOM, spaces and CR LF", "\xEF\xBB\xBF  1.4.0 \t\r\nnotes\r\n", "1.4.0"},
      {"several BOMs",
       "\xEF\xBB\xBF\xEF\xBB\xBF"
       "2.0\n",
       "2.0"},
      {"BOM only", "\xEF\xBB\xBF", std::nullopt},
      {"empty", "", std::nullopt},
      {"white space only", " \t\r\n  \n", std::nullopt},
      {"blank first line", "\n1.4.0\n", std::nullopt},
      {"CR alone is no line end", "1.0\r2.0", "1.0\r2.0"},
      {"Unicode spaces trimmed",
       "\xC2\xA0\xE3\x80\x80"
       "3.1\xE2\x80\x83\n",
       "3.1"},
      {"inner spaces kept", " 1.0 beta 2 \n", "1.0 beta 2"},
      {"UTF-16 with BOM",
       std::string("\xFF\xFE"
                   "1\0.\0"
                   "0\0",
                   8),
       std::nullopt},
      {"invalid UTF-8 on a later line", "1.0\n\xC3(\n", std::nullopt},
      {"non-ASCII version", "v\xC3\xBC 1\n", "v\xC3\xBC 1"},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    auto path = dir.write("version.txt", c.bytes);
    EXPECT_EQ(read_first_line(path), c.line) << c.what;
  }
}

TEST(ReadFirstLine, NoneForWhatIsNotAFile) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "folder");
  EXPECT_EQ(read_first_line(dir.path() / "missing.txt"), std::nullopt);
  EXPECT_EQ(read_first_line(dir.path() / "folder"), std::nullopt);
  // A FIFO would block a reader until someone writes to it.
  auto fifo = dir.path() / "fifo";
  // A FIFO must give none at once rather than wait for a writer.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_first_line(fifo), std::nullopt);
}

TEST(ReadFirstLine, FollowsLinks) {
  testing::TempDir dir;
  auto target = dir.write("real.txt", "5.0\n");
  std::filesystem::create_symlink(target, dir.path() / "link.txt");
  EXPECT_EQ(read_first_line(dir.path() / "link.txt"), "5.0");
}

// These are the standard SHA-256 digests of the empty string, "abc" and a million 'a' bytes.
TEST(FileSha256, KnownDigests) {
  testing::TempDir dir;
  EXPECT_EQ(hex(*file_sha256(dir.write("empty", ""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(*file_sha256(dir.write("abc", "abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Longer than the read buffer, so several chunks feed one digest.
  EXPECT_EQ(hex(*file_sha256(dir.write("million", std::string(1000000, 'a')))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(FileSha256, NoneForWhatIsNotAFile) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "folder");
  EXPECT_EQ(file_sha256(dir.path() / "missing"), std::nullopt);
  EXPECT_EQ(file_sha256(dir.path() / "folder"), std::nullopt);
  auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(file_sha256(fifo), std::nullopt);
  // /dev/zero never ends.
  std::filesystem::create_symlink("/dev/zero", dir.path() / "zero");
  EXPECT_EQ(file_sha256(dir.path() / "zero"), std::nullopt);
}

}  // namespace
}  // namespace kv
