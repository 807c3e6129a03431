// The store's HTTP client: one GET at a time, its body as a pull stream.
#ifndef KESTROVA_STORE_HTTP_AGENT_H_
#define KESTROVA_STORE_HTTP_AGENT_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_source.h"
#include "core/result.h"

namespace kv {

// The client's settings. A value type: made anew for every request.
struct HttpAgent {
  std::string user_agent;
  // For establishing the connection (TCP and TLS).
  std::chrono::milliseconds connect_timeout{0};
  // For each wait for data once connected: the whole response head of each
  // request (interim heads included) must come within it of the request
  // going out, then every read of the body waits at most this long. There
  // is no limit on the whole request.
  std::chrono::milliseconds read_timeout{0};
  // Redirects followed (an answer of 300 to 398 with a Location); one more
  // such answer fails the request.
  int max_redirects = 0;
  // PEM text of the root certificates that server certificates must chain
  // to; nothing else is trusted. Must outlive the requests made with it.
  std::string_view roots;
};

// The program's settings: User-Agent "KestrovaManager/<version>", 10 s to
// connect, 30 s for each response head and for each wait for body data,
// four redirects followed (a fifth fails).
// Proxies of the system and the environment are never used, and server
// certificates are checked against the Mozilla root set built into the
// program. Never fails.
HttpAgent http_agent();

// A response whose head has arrived. Its body is pulled with read(); the
// bytes are exactly what the server sent (no content decoding). Dropping it
// closes the connection.
class HttpResponse : public ByteSource {
 public:
  class Transfer;
  explicit HttpResponse(std::unique_ptr<Transfer> transfer);
  ~HttpResponse() override;

  long status() const;
  // The first header named `name` (ASCII case ignored), its value trimmed
  // of blanks; nullopt when absent.
  std::optional<std::string> header(std::string_view name) const;

  // Up to buffer.size() body bytes; 0 at the end of the body. Fails with
  // the transport's text when the connection breaks, when the body ends
  // before the length its Content-Length announced, or when no data comes
  // for the read time-out (then timeout_text() tells so).
  Result<size_t> read(std::span<char> buffer) override;

  // The failure text of read() when it was the read time-out; nullopt
  // otherwise.
  std::optional<std::string> timeout_text() const;

  // When the first request of this GET went out on its connection (before
  // any redirect that led here): what the time of the whole transfer
  // counts from.
  std::chrono::steady_clock::time_point requested_at() const;

 private:
  std::unique_ptr<Transfer> transfer_;
};

// Why a request got no response to hand on.
enum class HttpFailure {
  // An address that doesn't parse, a refused or timed-out connection, a TLS
  // failure, too many redirects, a head that isn't whole within the read
  // time-out of its request, a connection that ends before it is.
  kNoResponse,
  // The server redirected to an address that may not be contacted (another
  // scheme such as file: or ftp:, plain http to another host) or to a
  // Location that is no address at all.
  kRefusedRedirect,
};

struct HttpError {
  HttpFailure kind = HttpFailure::kNoResponse;
  std::string text;  // the transport's own words, for tests and tools
};

// Sends GET `url` with the extra request `headers` ("Name: value") and waits
// for the final response head, following redirects as the agent says; a
// redirect's target must pass is_allowed_store_url, and nothing is sent to
// one that doesn't. Any status is a response; judging it is the caller's
// business.
tl::expected<std::unique_ptr<HttpResponse>, HttpError> http_get(
    const HttpAgent& agent, std::string_view url,
    std::span<const std::string> headers = {});

// The Content-Length rule of downloads: decimal digits only, optionally
// after one "+", fitting in 64 bits; nullopt for anything else (empty, a
// sign alone, "-", separators, overflow).
std::optional<uint64_t> parse_content_length(std::string_view text);

}  // namespace kv

#endif  // KESTROVA_STORE_HTTP_AGENT_H_
