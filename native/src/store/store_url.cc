/*
 * Decides which store addresses may be contacted and percent-escapes query values. For plain http
 * it hands the address to libcurl's own URL parser and compares the host that parser reports, so
 * the host checked is the one libcurl reads.
 */
#include "store/store_url.h"

#include <curl/curl.h>

#include <memory>

namespace kv {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlTextDeleter {
  void operator()(char* p) const { curl_free(p); }
};

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kHttp = "http://";

}  // namespace

bool is_allowed_store_url(std::string_view address) {
  // Any https address passes without parsing, whatever its host.
  if (address.starts_with(kHttps)) return true;
  if (!address.starts_with(kHttp)) return false;
  // The request is later made by libcurl itself, so its own parser decides
  // what the host is: no second parser can disagree with the one that
  // connects.
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return false;
  std::string text(address);
  // c_str() would end the text at an embedded NUL, so libcurl would parse a shorter address than
  // the one checked; such addresses are refused instead.
  if (text.find('\0') != std::string::npos) return false;
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    return false;
  char* raw_host = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &raw_host, 0) != CURLUE_OK)
    return false;
  std::unique_ptr<char, CurlTextDeleter> host(raw_host);
  std::string_view h(host.get());
  return h == "127.0.0.1" || h == "localhost";
}

std::string query_escape(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                 (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                 c == '~';
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // The high and low four bits each pick a digit: a space (0x20) becomes "%20", and the byte
      // 0xE9 becomes "%E9".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace kv
