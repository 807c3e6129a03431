// UTF-8 <-> UTF-16 at the edge of every Windows system call. The program's
// texts are UTF-8; Windows' "W" functions take and give UTF-16.
#ifndef KESTROVA_CORE_WIN32_WIDE_H_
#define KESTROVA_CORE_WIN32_WIDE_H_

#include <string>
#include <string_view>

namespace kv {

// `utf8` as UTF-16. Every ill-formed UTF-8 sequence becomes U+FFFD; never
// fails. An embedded NUL is kept (the caller decides whether it matters).
std::wstring widen(std::string_view utf8);

// `utf16` as UTF-8. Every unpaired surrogate becomes U+FFFD; never fails.
std::string narrow(std::wstring_view utf16);

}  // namespace kv

#endif  // KESTROVA_CORE_WIN32_WIDE_H_
