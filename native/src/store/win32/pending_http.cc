// Placeholder for the store's HTTP client on Windows until the real one is
// in: every request fails with a clear message; the pure helpers behave as
// they do on Linux, except that plain http is refused for every host.
#include <cstdint>

#include "store/http_agent.h"
#include "store/store_url.h"

namespace kv {

// No transfer state is kept, so the response methods below answer without one.
class HttpResponse::Transfer {};

HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer)
    : transfer_(std::move(transfer)) {}
HttpResponse::~HttpResponse() = default;
// Status 0 and no headers: no response here ever comes from a server.
long HttpResponse::status() const { return 0; }
std::optional<std::string> HttpResponse::header(std::string_view) const {
  return std::nullopt;
}
// Reading fails with the same message as http_get.
Result<size_t> HttpResponse::read(std::span<char>) {
  return Fail("The store can't be reached from this Windows build yet.");
}
std::optional<std::string> HttpResponse::timeout_text() const {
  return std::nullopt;
}

// KV_VERSION is joined to the literal at compile time, so the user agent is "KestrovaManager/"
// followed by the version text. Connections get 10 s, reads 30 s, and at most 4 redirects are
// followed.
HttpAgent http_agent() {
  HttpAgent agent;
  agent.user_agent = "KestrovaManager/" KV_VERSION;
  agent.connect_timeout = std::chrono::seconds(10);
  agent.read_timeout = std::chrono::seconds(30);
  agent.max_redirects = 4;
  return agent;
}

Result<std::unique_ptr<HttpResponse>> http_get(const HttpAgent&,
                                               std::string_view,
                                               std::span<const std::string>) {
  return Fail("The store can't be reached from this Windows build yet.");
}

// One leading "+" is allowed, then only digits. "", "+", "-1", " 5" and "5 " give nullopt, and
// "007" gives 7.
std::optional<uint64_t> parse_content_length(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // This refuses any value that would pass UINT64_MAX. "18446744073709551615" is accepted (at
    // its last digit, value 1844674407370955161 is not above (MAX-5)/10). "18446744073709551616"
    // is refused, since (MAX-6)/10 rounds down to 1844674407370955160.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool is_allowed_store_url(std::string_view address) {
  return address.starts_with("https://");
}

// Same escaping as store_url.cc: only A-Z, a-z, 0-9, "-", ".", "_" and "~" stay as they are.
std::string query_escape(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : value) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                 (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                 c == '~';
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace kv
