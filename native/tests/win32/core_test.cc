// The core helpers whose Windows forms differ from the Linux ones: UTF-8
// and UTF-16 at the system's edge, paths, lower-casing, digests, Base 64,
// error texts.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>

#include "core/base64.h"
#include "core/environment.h"
#include "core/os_error.h"
#include "core/path_text.h"
#include "core/sha256.h"
#include "core/text.h"
#include "core/win32/wide.h"
#include "core/win32/windows_error.h"
#include "product/file_readers.h"
#include "store/store_download.h"
#include "support/win32_testing.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// The sample holds one-, two-, three- and four-byte UTF-8 sequences; the last needs a surrogate
// pair in UTF-16, so the round trip only matches if both directions pair and unpair correctly.
TEST(Wide, RoundTripsEveryPlane) {
  const std::string text = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80'";  // aé中😀'
  const std::wstring wide = widen(text);
  EXPECT_EQ(wide, std::wstring(L"a\u00E9\u4E2D\U0001F600'"));
  EXPECT_EQ(narrow(wide), text);
  EXPECT_EQ(widen(""), L"");
  EXPECT_EQ(narrow(L""), "");
  // The string is built with an explicit length of 3, so its middle NUL is data; the conversion
  // must go by size and not stop at the first zero.
  EXPECT_EQ(widen(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
}

// Bad input is never refused: each unusable unit is replaced by U+FFFD and the good text around it
// is kept in place.
TEST(Wide, BrokenInputBecomesReplacementCharacters) {
  EXPECT_EQ(widen("a\xFF"
                  "b"),
            L"a\uFFFDb");
  // The three bytes give three replacements, one per byte, and not one for the whole sequence.
  EXPECT_EQ(widen("\xED\xA0\x80"), L"\uFFFD\uFFFD\uFFFD");  // a surrogate
  // A high surrogate with no low partner after it; narrow writes the three-byte UTF-8 form of
  // U+FFFD in its place and keeps x and y.
  const wchar_t lone[] = {L'x', static_cast<wchar_t>(0xD800), L'y'};
  EXPECT_EQ(narrow(std::wstring_view(lone, 3)), "x\xEF\xBF\xBDy");
}

// The name goes through path_from_utf8 to create the file and comes back through path_to_utf8 from
// a directory listing; both steps must keep every character for the names to compare equal.
TEST(PathText, KeepsNonAsciiNamesThroughTheFileSystem) {
  testing::TempFolder dir;
  const std::string name =
      "p\xC3\xA4"
      "ck \xE2\x80\x99'\xE4\xB8\xAD.kvpack";
  const fs::path file = dir.path() / path_from_utf8(name);
  { std::ofstream(file, std::ios::binary) << "x"; }
  bool found = false;
  // found stays true once any entry matches, so the order of the listing does not matter.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    found = found || path_to_utf8(entry.path().filename()) == name;
  EXPECT_TRUE(found);
  // The system's own wide call sees the same name.
  EXPECT_NE(GetFileAttributesW(widen(path_to_utf8(file)).c_str()),
            INVALID_FILE_ATTRIBUTES);
}

// File names can hold UTF-16 units that are not valid Unicode; path_to_utf8 turns such a unit into
// U+FFFD rather than failing or dropping it.
TEST(PathText, UnpairedSurrogateInANameReachesTheTextAsReplacement) {
  std::wstring name = L"a";
  name += static_cast<wchar_t>(0xDC00);
  EXPECT_EQ(path_to_utf8(fs::path(name)), "a\xEF\xBF\xBD");
}

// One case: a UTF-8 input and the exact UTF-8 bytes unicode_lower is expected to give back.
struct LowerCase {
  const char* text;
  const char* lower;
};

class UnicodeLower : public ::testing::TestWithParam<LowerCase> {};

// Each case compares the whole result byte for byte, so a changed length or a kept broken byte
// fails too.
TEST_P(UnicodeLower, LowerCasesWithTheSystem) {
  EXPECT_EQ(unicode_lower(GetParam().text), GetParam().lower);
}

// Cases run from the empty text through ASCII and accented letters to single special letters, an
// emoji and a broken byte.
INSTANTIATE_TEST_SUITE_P(
    Windows, UnicodeLower,
    ::testing::Values(
        LowerCase{"", ""}, LowerCase{"Plain ASCII 42", "plain ascii 42"},
        // ÀÉÎ ΣIGMA Ärger
        LowerCase{"\xC3\x80\xC3\x89\xC3\x8E \xCE\xA3IGMA \xC3\x84rger",
                  "\xC3\xA0\xC3\xA9\xC3\xAE \xCF\x83igma \xC3\xA4rger"},
        // İ is a plain i here (ICU gives i and U+0307); ẞ is ß.
        LowerCase{"\xC4\xB0", "i"}, LowerCase{"\xE1\xBA\x9E", "\xC3\x9F"},
        // An emoji passes unchanged; a broken byte becomes U+FFFD.
        LowerCase{"\xF0\x9F\x98\x80X", "\xF0\x9F\x98\x80x"},
        LowerCase{"A\xFF", "a\xEF\xBF\xBD"}),
    [](const auto& info) { return std::to_string(info.index); });

std::string hex(const Sha256Digest& d) { return hex_lower(d); }

// One-shot digests of short inputs, then the streaming form over a long input fed in pieces.
TEST(Sha256, MatchesKnownDigests) {
  EXPECT_EQ(hex(sha256_of("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256_of("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Fed in uneven pieces, a million "a" give the standard's digest.
  Sha256 digest;
  // 999 does not divide a million: 1001 full pieces make 999999 bytes, so the last update gets a
  // single byte, which exercises a partial final piece.
  const std::string chunk(999, 'a');
  size_t left = 1000000;
  while (left > 0) {
    // min cuts the last piece to what is left, here 1.
    const size_t n = std::min(left, chunk.size());
    digest.update(std::string_view(chunk).substr(0, n));
    left -= n;
  }
  EXPECT_EQ(hex(digest.finish()),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// file_sha256 reads the file's bytes; it gives no value for a missing path or for a folder instead
// of a digest.
TEST(Sha256, FileDigestUnderANonAsciiPath) {
  testing::TempFolder dir;
  // The relative path has a folder level and an apostrophe as well as non-ASCII text.
  const fs::path file = dir.write("pl\xC3\xBCg'in/Kestrova.aex", "abc");
  std::optional<Sha256Digest> digest = file_sha256(file);
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(hex(*digest), hex(sha256_of("abc")));
  // A missing file and a folder both yield nullopt, not an empty digest.
  EXPECT_FALSE(file_sha256(dir / "missing").has_value());
  EXPECT_FALSE(file_sha256(dir.path()).has_value());
}

// Each length from 0 to 6 is covered, so both padding forms appear: one leftover byte gives two
// characters and "==", two leftover bytes give three and "=".
TEST(Base64, EncodesAsRfc4648) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFF\xFE\x00", 3), "//4A"}};
  for (const auto& [bytes, encoded] : cases) {
    // The output starts with a prefix to show that append_base64 adds to the string and leaves
    // what was there.
    std::string out = "data:";
    append_base64(out, bytes);
    EXPECT_EQ(out, "data:" + encoded) << bytes;
  }
  // Longer than one line of the system's encoder: still no line breaks.
  std::string out;
  // 3000 bytes are exactly 1000 groups of three, so 4000 characters with no padding.
  append_base64(out, std::string(3000, '\x01'));
  EXPECT_EQ(out.size(), 4000u);
  EXPECT_EQ(out.find_first_of("\r\n"), std::string::npos);
}

// env_text gives UTF-8 and env_path gives the wide value unchanged; absent and empty are told
// apart.
TEST(Environment, ValuesAsTextsAndPaths) {
  EXPECT_FALSE(env_text("KV_TEST_ABSENT").has_value());
  EXPECT_FALSE(env_path("KV_TEST_ABSENT").has_value());
  // An empty variable exists, so both calls give a value, just an empty one.
  SetEnvironmentVariableW(L"KV_TEST_EMPTY", L"");
  EXPECT_EQ(env_text("KV_TEST_EMPTY"), "");
  EXPECT_EQ(env_path("KV_TEST_EMPTY"), fs::path());
  SetEnvironmentVariableW(L"KV_TEST_TEXT", L"Zo\u00EB \U0001F600 O'Neil");
  EXPECT_EQ(env_text("KV_TEST_TEXT"), "Zo\xC3\xAB \xF0\x9F\x98\x80 O'Neil");
  EXPECT_EQ(env_path("KV_TEST_TEXT")->native(), L"Zo\u00EB \U0001F600 O'Neil");
  // Not Unicode: the text is not UTF-8 either, so it is refused where
  // UTF-8 is required; the path keeps the value as it is.
  const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD83D), L'b', 0};
  // The value has a high surrogate followed by a plain letter, so it is not valid UTF-16.
  SetEnvironmentVariableW(L"KV_TEST_LONE", lone);
  // env_text still yields a value; only its validity as UTF-8 is checked, not its exact bytes.
  std::optional<std::string> text = env_text("KV_TEST_LONE");
  ASSERT_TRUE(text.has_value());
  EXPECT_FALSE(is_valid_utf8(*text));
  EXPECT_EQ(env_path("KV_TEST_LONE")->native(), std::wstring(lone));
}

// A system message is followed by " (os error N)" with the numeric code, on one line.
TEST(OsError, SystemTextsHaveNoLineBreakAndEndInTheCode) {
  const std::string text = windows_error_text(ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  // Checks that there is message text in front of the suffix, not the suffix alone.
  EXPECT_GT(text.size(), std::string(" (os error 2)").size());
  // An error_code in the system category gives the same text as the direct call with its number.
  const std::string from_code = os_error_text(
      std::error_code(ERROR_ACCESS_DENIED, std::system_category()));
  EXPECT_EQ(from_code, windows_error_text(ERROR_ACCESS_DENIED));
  // ENOENT is 2 here, so the int overload also ends in the code 2.
  EXPECT_TRUE(os_error_text(ENOENT).ends_with(" (os error 2)"));
}

}  // namespace
}  // namespace kv
