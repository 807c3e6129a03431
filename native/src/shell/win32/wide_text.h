// UTF-8 and UTF-16 for the shell's system calls.
#ifndef KESTROVA_SHELL_WIN32_WIDE_TEXT_H_
#define KESTROVA_SHELL_WIN32_WIDE_TEXT_H_

#include <string>
#include <string_view>

namespace kv {

// `utf8` as UTF-16; ill-formed bytes become U+FFFD.
std::wstring widen(std::string_view utf8);

// `wide` as UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view wide);

}  // namespace kv

#endif  // KESTROVA_SHELL_WIN32_WIDE_TEXT_H_
