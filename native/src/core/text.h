// Text helpers shared by every subsystem. All texts are UTF-8.
#ifndef KESTROVA_CORE_TEXT_H_
#define KESTROVA_CORE_TEXT_H_

#include <string>
#include <string_view>

namespace kv {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, no
// code points above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8, with every ill-formed sequence replaced by U+FFFD (one
// replacement per maximal ill-formed subpart, as the Unicode standard
// recommends). Valid input comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

// utf8_lossy in place: `text` is left as it is when it is valid already.
void make_valid_utf8(std::string& text);

// The length of the well-formed UTF-8 sequence that starts at `bytes[i]`
// (i < bytes.size()), or 0 when none does; then `*ill_formed` is the length
// of the maximal ill-formed subpart there, which one U+FFFD replaces. For
// scanners that check text as they copy it.
size_t utf8_sequence_at(std::string_view bytes, size_t i, size_t* ill_formed);

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// True for the characters of the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// `text` without White_Space characters at either end. Ill-formed bytes are
// never removed.
std::string_view trim_white_space(std::string_view text);

// `text` with A-Z mapped to a-z; every other byte unchanged.
std::string ascii_lower(std::string_view text);

// True when `a` and `b` have the same length and equal after ASCII folding.
bool ascii_iequals(std::string_view a, std::string_view b);

// True when `text` ends with `suffix`, comparing ASCII letters without case.
bool ascii_iends_with(std::string_view text, std::string_view suffix);

// Full Unicode lower-casing, for sort keys: ICU's root locale on Linux,
// the system's linguistic lower-casing (LCMapStringEx, invariant locale) on
// Windows. The two differ for a few letters (U+0130 is "i" plus a dot above
// with ICU, a plain "i" on Windows). Ill-formed bytes become U+FFFD first.
// Defined per platform.
std::string unicode_lower(std::string_view text);

}  // namespace kv

#endif  // KESTROVA_CORE_TEXT_H_
