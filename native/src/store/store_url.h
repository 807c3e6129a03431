// Which store addresses may be contacted, and escaping for their queries.
#ifndef KESTROVA_STORE_STORE_URL_H_
#define KESTROVA_STORE_STORE_URL_H_

#include <string>
#include <string_view>

namespace kv {

// True for an address that begins with "https://" (exact lower case), and
// for "http://" whose host, as libcurl's URL parser reads it, is exactly
// "127.0.0.1" or "localhost" (a local test store). Everything else is
// refused: other schemes, upper-case schemes, leading white space, plain
// http to any other host, addresses that don't parse. Pure.
bool is_allowed_store_url(std::string_view address);

// `value`'s UTF-8 bytes with every byte other than A-Z, a-z, 0-9, "-", ".",
// "_" and "~" written as "%" and two upper-case hex digits (a space is
// %20, never "+"). Pure.
std::string query_escape(std::string_view value);

}  // namespace kv

#endif  // KESTROVA_STORE_STORE_URL_H_
