/*
 * Lowercases text by ICU's root-locale rules, after first repairing ill-formed UTF-8 so ICU gets
 * valid input.
 */
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/text.h"

namespace kv {

std::string unicode_lower(std::string_view text) {
  std::string valid = utf8_lossy(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(valid);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace kv
