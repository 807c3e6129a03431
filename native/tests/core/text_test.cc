/*
 * Checks the byte-level text helpers: replacement of ill-formed UTF-8, trimming of Unicode white
 * space, ASCII-only and full lower-casing, and the wording of operating-system error messages.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include "core/os_error.h"

namespace kv {
namespace {

TEST(Utf8Lossy, ReplacesEachIllFormedSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      // A truncated three-byte sequence is one maximal subpart.
      {"\xE2\x82", "\xEF\xBF\xBD"},
      // Surrogates encoded in UTF-8 are not valid.
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      // Overlong encoding of "/".
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  // is_valid_utf8 must be true exactly for the cases that utf8_lossy leaves unchanged. "\xC0\xAF"
  // gives two replacements because C0 never starts a valid sequence, so each byte is its own
  // ill-formed part. The truncated "\xE2\x82" gives only one.
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x", "x"},
      {"\xC2\x85\xC2\xA0x\xE3\x80\x80", "x"},          // NEL, NBSP, ideographic
      {"\xE2\x80\xA8x\xE2\x80\xAF\xE2\x81\x9F", "x"},  // LS, NNBSP, MMSP
      // Zero width space (U+200B) and BOM are not White_Space.
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      {"   ", ""},
      {"", ""},
      {" \xFF ", "\xFF"},
  };
  // An ill-formed byte is neither white space nor removed: in " \xFF " only the two spaces go.
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(AsciiFolding, FoldsOnlyAToZ) {
  EXPECT_EQ(ascii_lower("AbC\xC3\x84"), "abc\xC3\x84");
  EXPECT_TRUE(ascii_iequals("Shapes", "sHAPES"));
  // Only A to Z fold, so these two-byte letters stay different.
  EXPECT_FALSE(ascii_iequals("\xC3\x84", "\xC3\xA4"));
  EXPECT_FALSE(ascii_iequals("ab", "abc"));
  EXPECT_TRUE(ascii_iends_with("X.KvPack", ".kvpack"));
  EXPECT_FALSE(ascii_iends_with("pack", ".kvpack"));
}

TEST(UnicodeLower, LowersBeyondAscii) {
  EXPECT_EQ(unicode_lower("\xC3\x84rger"), "\xC3\xA4rger");
  EXPECT_EQ(unicode_lower("\xCE\xA3IGMA"), "\xCF\x83igma");
  // Ill-formed input comes back with the replacement character, as utf8_lossy makes it.
  EXPECT_EQ(unicode_lower("a\xFF"), "a\xEF\xBF\xBD");
}

// The errno overload and the std::error_code overload both give the system message followed by
// "(os error N)".
TEST(OsErrorText, MessageThenCode) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::permission_denied)),
            "Permission denied (os error 13)");
}

}  // namespace
}  // namespace kv
