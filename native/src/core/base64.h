// Base 64 of RFC 4648: the standard alphabet, "=" padding, no line breaks.
#ifndef KESTROVA_CORE_BASE64_H_
#define KESTROVA_CORE_BASE64_H_

#include <string>
#include <string_view>

namespace kv {

// Appends the encoding of `bytes` to `out`. Never fails.
void append_base64(std::string& out, std::string_view bytes);

}  // namespace kv

#endif  // KESTROVA_CORE_BASE64_H_
