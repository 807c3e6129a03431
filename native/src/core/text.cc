/*
 * Provides UTF-8 validation, lossy repair, white-space trimming and ASCII case helpers.
 * utf8_sequence is the core: it checks one sequence against the well-formed byte ranges and
 * reports how many bytes an ill-formed run spans. Validation, repair and trimming all walk the
 * text through it, and decode_at turns an accepted sequence into its code point.
 */
#include "core/text.h"

namespace kv {
namespace {

// The length of the well-formed UTF-8 sequence at `s[i]`, or 0 when the
// bytes there are not one. `*bad_len` gets the length of the maximal
// ill-formed subpart to replace with one U+FFFD.
size_t utf8_sequence(std::string_view s, size_t i, size_t* bad_len) {
  auto at = [&](size_t k) -> unsigned {
    return static_cast<unsigned char>(s[k]);
  };
  unsigned b0 = at(i);
  *bad_len = 1;
  if (b0 < 0x80) return 1;
  size_t need;
  // lo and hi bound only the second byte; the narrower ranges for E0, ED, F0 and F4 reject
  // overlong forms, surrogates and code points above U+10FFFF.
  unsigned lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5 to FF and lone continuation bytes never start a sequence, so bad_len stays 1.
    return 0;
  }
  for (size_t k = 1; k < need; ++k) {
    // A sequence cut off by the end of the text is ill-formed, and bad_len covers the valid prefix
    // read so far.
    if (i + k >= s.size()) return 0;
    unsigned b = at(i + k);
    unsigned l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    // For example, with E2 82 41 the check fails at k == 2 with bad_len 2, so E2 82 becomes one
    // replacement and 41 is read next.
    if (b < l || b > h) return 0;
    *bad_len = k + 1;
  }
  return need;
}

// len must come from utf8_sequence at the same i, because any length other than 1, 2 or 3 is
// decoded as four bytes.
char32_t decode_at(std::string_view s, size_t i, size_t len) {
  auto b = [&](size_t k) -> char32_t {
    return static_cast<unsigned char>(s[i + k]);
  };
  switch (len) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) |
             ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t bad;
  for (size_t i = 0; i < bytes.size();) {
    size_t n = utf8_sequence(bytes, i, &bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  // Valid input is copied as it is, which skips the rebuild.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  size_t bad;
  for (size_t i = 0; i < bytes.size();) {
    size_t n = utf8_sequence(bytes, i, &bad);
    if (n == 0) {
      out += kReplacementCharacter;
      // This skips the whole maximal ill-formed subpart, so one replacement stands for it.
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

void make_valid_utf8(std::string& text) {
  if (!is_valid_utf8(text)) text = utf8_lossy(text);
}

size_t utf8_sequence_at(std::string_view bytes, size_t i, size_t* ill_formed) {
  return utf8_sequence(bytes, i, ill_formed);
}

bool is_unicode_white_space(char32_t c) {
  // Tests the Unicode White_Space code points: TAB through CR, space, NEL, no-break space, and the
  // listed spaces and separators.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  size_t bad;
  size_t start = 0;
  while (start < text.size()) {
    size_t n = utf8_sequence(text, start, &bad);
    // An ill-formed byte counts as non-space, so leading trimming stops there.
    if (n == 0 || !is_unicode_white_space(decode_at(text, start, n))) break;
    start += n;
  }
  // Scan forward once, remembering where the last non-space ends.
  size_t end = start;
  for (size_t i = start; i < text.size();) {
    size_t n = utf8_sequence(text, i, &bad);
    if (n == 0) {
      i += bad;
      // Ill-formed bytes count as content, so they are never trimmed from the end; for example, "a
      // \xFF " trims to "a \xFF".
      end = i;
      continue;
    }
    if (!is_unicode_white_space(decode_at(text, i, n))) end = i + n;
    i += n;
  }
  return text.substr(start, end - start);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Only A to Z change, and bytes of multibyte sequences are left as they are.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // Folding keeps one byte for each byte, so texts of different lengths can never match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool ascii_iends_with(std::string_view text, std::string_view suffix) {
  // The size check comes first so the start passed to substr never wraps below zero.
  return text.size() >= suffix.size() &&
         ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace kv
