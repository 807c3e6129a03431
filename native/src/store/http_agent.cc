#include "store/http_agent.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "core/fault.h"
#include "core/text.h"
#include "store/ca_bundle.h"
#include "store/store_url.h"

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;

// How much body the client holds before it stops reading the socket (the
// transfer is paused until the caller has taken it).
constexpr size_t kHighWater = 256 * 1024;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      fatal("can't initialise libcurl");
  });
}

bool ascii_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && ascii_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_blank(s.back())) s.remove_suffix(1);
  return s;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// `location` resolved against `base`, the way libcurl resolves the
// redirects it follows itself.
Result<std::string> resolve_location(const std::string& base,
                                     const std::string& location) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return Fail("out of memory");
  CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0);
  if (rc == CURLUE_OK)
    rc = curl_url_set(url.get(), CURLUPART_URL, location.c_str(),
                      CURLU_URLENCODE | CURLU_ALLOW_SPACE);
  char* out = nullptr;
  if (rc == CURLUE_OK) rc = curl_url_get(url.get(), CURLUPART_URL, &out, 0);
  if (rc != CURLUE_OK)
    return Fail(std::string("bad redirect location: ") + curl_url_strerror(rc));
  std::string text(out);
  curl_free(out);
  return text;
}

}  // namespace

std::optional<uint64_t> parse_content_length(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

HttpAgent http_agent() {
  HttpAgent agent;
  agent.user_agent = "KestrovaManager/" KV_VERSION;
  agent.connect_timeout = std::chrono::seconds(10);
  agent.read_timeout = std::chrono::seconds(30);
  agent.max_redirects = 4;
  agent.roots = ca_bundle();
  return agent;
}

// One request on its own libcurl multi handle, driven only from inside
// wait_head() and read(): nothing runs in the background, so the body is
// taken from the socket no faster than the caller consumes it.
class HttpResponse::Transfer {
 public:
  static Result<std::unique_ptr<Transfer>> start(
      const HttpAgent& agent, const std::string& url,
      std::span<const std::string> headers) {
    init_curl_once();
    auto t = std::unique_ptr<Transfer>(new Transfer(agent));
    KV_TRY(t->configure(url, headers));
    return t;
  }

  ~Transfer() {
    if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    curl_slist_free_all(request_headers_);
  }

  // Waits for the final response head (interim 1xx heads are passed
  // over). The whole head, interim heads included, must have come within
  // the read time-out of the request going out, however steadily its lines
  // arrive: a server that trickles it in, or sends interim heads without
  // end, would otherwise hold the request, and whatever its caller holds,
  // for ever. Until the request goes out, the connect time-out rules.
  Result<void> wait_head() {
    for (;;) {
      pump();
      if (head_done_) return {};
      if (done_) return Fail(error_text());
      auto wait = std::chrono::milliseconds(1000);
      if (request_sent_) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            *request_sent_ + agent_.read_timeout - Clock::now());
        if (left.count() <= 0)
          return Fail("timed out: no whole response head within " +
                      std::to_string(agent_.read_timeout.count()) +
                      " ms of the request");
        wait = std::min(wait, left);
      }
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()),
                      nullptr);
    }
  }

  // When the request went out on its connection (after connecting and the
  // TLS handshake); set once the head has come.
  Clock::time_point request_sent() const {
    return request_sent_.value_or(Clock::now());
  }

  // The moment that the transfer as a whole counts from: this request's,
  // or that of the first request when redirects led here.
  Clock::time_point requested_at() const {
    return requested_at_.value_or(request_sent());
  }
  void set_requested_at(Clock::time_point t) { requested_at_ = t; }

  long status() const { return status_; }

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers_)
      if (ascii_iequals(n, name)) return v;
    return std::nullopt;
  }

  Result<size_t> read(std::span<char> buffer) {
    if (buffer.empty()) return size_t{0};
    for (;;) {
      if (taken_ < pending_.size()) {
        size_t n = std::min(buffer.size(), pending_.size() - taken_);
        std::copy_n(pending_.data() + taken_, n, buffer.data());
        taken_ += n;
        if (taken_ == pending_.size()) {
          pending_.clear();
          taken_ = 0;
        }
        return n;
      }
      if (failure_) return Fail(*failure_);
      // The announced length decides where the body ends, so a server that
      // keeps the connection open after it is never waited for.
      if (body_limit_ && body_seen_ >= *body_limit_) return size_t{0};
      if (done_) {
        if (result_ != CURLE_OK) return failed(error_text());
        if (body_limit_)
          return failed("transfer closed with " +
                        std::to_string(*body_limit_ - body_seen_) +
                        " bytes remaining to read");
        return size_t{0};
      }
      if (paused_) {
        paused_ = false;
        last_activity_ = Clock::now();
        // May deliver the held-back data at once, through on_body.
        curl_easy_pause(easy_, CURLPAUSE_CONT);
        continue;
      }
      size_t before = pending_.size();
      Result<void> waited = wait_for([&] {
        return pending_.size() != before || paused_ ||
               (body_limit_ && body_seen_ >= *body_limit_);
      });
      if (!waited) return failed(waited.error());
    }
  }

  std::optional<std::string> timeout_text() const {
    if (!timed_out_) return std::nullopt;
    return failure_;
  }

 private:
  explicit Transfer(const HttpAgent& agent)
      : agent_(agent), last_activity_(Clock::now()) {}

  Result<void> configure(const std::string& url,
                         std::span<const std::string> headers) {
    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
    if (!multi_ || !easy_) return Fail("can't start an HTTP request");
    for (const std::string& h : headers) {
      curl_slist* next = curl_slist_append(request_headers_, h.c_str());
      if (!next) return Fail("out of memory");
      request_headers_ = next;
    }
    curl_blob roots{};
    roots.data = const_cast<char*>(agent_.roots.data());
    roots.len = agent_.roots.size();
    roots.flags = CURL_BLOB_NOCOPY;
    CURL* e = easy_;
    // A TLS backend without CA folders (Schannel) has none to turn off.
    const CURLcode no_folder = curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    bool ok =
        (no_folder == CURLE_OK || no_folder == CURLE_NOT_BUILT_IN) &&
        curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer_) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        // Redirects are followed here, not by libcurl, so that every target
        // passes the store address test and the limit is exactly ours.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
        // "" turns off every proxy, also those named by the environment.
        curl_easy_setopt(e, CURLOPT_PROXY, "") == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_USERAGENT, agent_.user_agent.c_str()) ==
            CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(agent_.connect_timeout.count())) ==
            CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, request_headers_) == CURLE_OK &&
        // Only the agent's roots: no CA file or folder of the system, and
        // no system certificate store.
        curl_easy_setopt(e, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &roots) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
        // The body's bytes are the file itself: nothing is decoded.
        curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L) == CURLE_OK &&
        // The Content-Length is judged here (see read()), so that a value
        // that isn't a plain number doesn't cut the body short.
        curl_easy_setopt(e, CURLOPT_IGNORE_CONTENT_LENGTH, 1L) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header) ==
            CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_HEADERDATA, this) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body) ==
            CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this) == CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::on_connected) ==
            CURLE_OK &&
        curl_easy_setopt(e, CURLOPT_PREREQDATA, this) == CURLE_OK;
    if (!ok) return Fail("can't set up an HTTP request");
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK)
      return Fail("can't start an HTTP request");
    return {};
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t n = size * count;
    t->last_activity_ = Clock::now();
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
      line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      t->headers_.clear();
      t->status_ = 0;
      size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        std::string_view code = line.substr(space + 1, 3);
        long status = 0;
        for (char c : code)
          if (c >= '0' && c <= '9') status = status * 10 + (c - '0');
        t->status_ = status;
      }
    } else if (line.empty()) {
      if (t->status_ >= 200) t->finish_head();
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      t->headers_.emplace_back(
          std::string(line.substr(0, colon)),
          std::string(trim_blanks(line.substr(colon + 1))));
    }
    return n;
  }

  void finish_head() {
    head_done_ = true;
    // A chunked body ends by its own framing; otherwise a plain-number
    // Content-Length marks where the body ends.
    if (header("transfer-encoding")) return;
    if (auto length = header("content-length"))
      body_limit_ = parse_content_length(*length);
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t n = size * count;
    if (!t->head_done_) t->finish_head();
    if (t->body_limit_ && t->body_seen_ >= *t->body_limit_) return n;
    if (t->pending_.size() - t->taken_ >= kHighWater) {
      t->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;  // libcurl hands the same bytes again
    }
    t->last_activity_ = Clock::now();
    size_t take = n;
    if (t->body_limit_)
      take = std::min<uint64_t>(n, *t->body_limit_ - t->body_seen_);
    t->pending_.append(data, take);
    t->body_seen_ += take;
    return n;
  }

  // libcurl calls this once connected (TLS included), right before the
  // request is sent.
  static int on_connected(void* self, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(self);
    t->connected_ = true;
    t->last_activity_ = Clock::now();
    t->request_sent_ = t->last_activity_;
    return CURL_PREREQFUNC_OK;
  }

  // Runs libcurl once and notes whether the transfer has ended.
  void pump() {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi_, &running);
    if (mc != CURLM_OK) {
      done_ = true;
      result_ = CURLE_FAILED_INIT;
      multi_error_ = curl_multi_strerror(mc);
      return;
    }
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
      if (m->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = m->data.result;
      }
    }
  }

  // Drives the transfer until `ready` holds or it ends. Once connected,
  // waiting longer than the read time-out without data fails.
  template <class Ready>
  Result<void> wait_for(const Ready& ready) {
    const Clock::time_point began = Clock::now();
    for (;;) {
      pump();
      if (ready() || done_) return {};
      auto wait = std::chrono::milliseconds(1000);
      if (connected_) {
        auto since = std::max(began, last_activity_);
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            Clock::now() - since);
        if (waited >= agent_.read_timeout) {
          timed_out_ = true;
          return Fail("timed out: no data from the server for " +
                      std::to_string(agent_.read_timeout.count()) + " ms");
        }
        wait = std::min(wait, agent_.read_timeout - waited);
      }
      int ms = static_cast<int>(std::max<int64_t>(1, wait.count()));
      curl_multi_poll(multi_, nullptr, 0, ms, nullptr);
    }
  }

  std::string error_text() const {
    if (!multi_error_.empty()) return multi_error_;
    if (error_buffer_[0] != '\0') return error_buffer_;
    return curl_easy_strerror(result_);
  }

  tl::unexpected<std::string> failed(std::string text) {
    failure_ = text;
    return Fail(std::move(text));
  }

  HttpAgent agent_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  curl_slist* request_headers_ = nullptr;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  std::string multi_error_;

  long status_ = 0;
  bool head_done_ = false;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::optional<uint64_t> body_limit_;
  uint64_t body_seen_ = 0;

  std::string pending_;  // body bytes received and not yet read
  size_t taken_ = 0;     // how much of pending_ was read already
  bool paused_ = false;
  bool connected_ = false;
  std::optional<Clock::time_point> request_sent_;
  std::optional<Clock::time_point> requested_at_;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  bool timed_out_ = false;
  std::optional<std::string> failure_;
  Clock::time_point last_activity_;
};

HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer)
    : transfer_(std::move(transfer)) {}
HttpResponse::~HttpResponse() = default;

long HttpResponse::status() const { return transfer_->status(); }

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  return transfer_->header(name);
}

Result<size_t> HttpResponse::read(std::span<char> buffer) {
  return transfer_->read(buffer);
}

std::optional<std::string> HttpResponse::timeout_text() const {
  return transfer_->timeout_text();
}

std::chrono::steady_clock::time_point HttpResponse::requested_at() const {
  return transfer_->requested_at();
}

tl::expected<std::unique_ptr<HttpResponse>, HttpError> http_get(
    const HttpAgent& agent, std::string_view url,
    std::span<const std::string> headers) {
  auto failed = [](HttpFailure kind, std::string text) {
    return tl::unexpected<HttpError>(HttpError{kind, std::move(text)});
  };
  std::string current(url);
  if (current.find('\0') != std::string::npos)
    return failed(HttpFailure::kNoResponse, "bad URL");
  std::optional<Clock::time_point> first_request;
  for (int redirects = 0;; ++redirects) {
    // Each hop is a request of its own, with its own time for its head.
    auto transfer = HttpResponse::Transfer::start(agent, current, headers);
    if (!transfer) return failed(HttpFailure::kNoResponse, transfer.error());
    if (Result<void> head = (*transfer)->wait_head(); !head)
      return failed(HttpFailure::kNoResponse, head.error());
    if (!first_request) first_request = (*transfer)->request_sent();
    long status = (*transfer)->status();
    std::optional<std::string> location = (*transfer)->header("location");
    if (status < 300 || status > 398 || !location) {
      (*transfer)->set_requested_at(*first_request);
      return std::make_unique<HttpResponse>(std::move(*transfer));
    }
    if (redirects >= agent.max_redirects)
      return failed(HttpFailure::kNoResponse,
                    "too many redirects (more than " +
                        std::to_string(agent.max_redirects) + ")");
    Result<std::string> next = resolve_location(current, *location);
    if (!next) return failed(HttpFailure::kRefusedRedirect, next.error());
    if (!is_allowed_store_url(*next))
      return failed(HttpFailure::kRefusedRedirect,
                    "refused redirect to " + *next);
    current = std::move(*next);
  }
}

}  // namespace kv
