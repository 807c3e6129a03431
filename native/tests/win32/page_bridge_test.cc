// The web view's side of the page, as plain functions: which documents are
// ours, what a request for a page file is answered with, and how calls,
// answers and events are framed.
#include "shell/win32/page_bridge.h"

#include <brotli/encode.h>

#include "gtest/gtest.h"
#include "shell/bridge_message.h"

namespace kv {
namespace {

// Builds Brotli-compressed bytes at quality 5 for the embedded-file table. The buffer starts at
// Brotli's worst-case size plus slack. `n` goes in as that capacity and comes back as the bytes
// written, so the resize trims the output to its real length.
std::string compress(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  size_t n = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                        bytes.size(),
                        reinterpret_cast<const uint8_t*>(bytes.data()), &n,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

// Returns the first header whose name matches exactly, case included. A missing header yields
// "(none)", so the EXPECT shows a readable mismatch instead of comparing against an empty value.
std::string header(const PageResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return "(none)";
}

TEST(PageBridgeTest, OnlyOurOriginIsOurs) {
  struct Case {
    const char* url;
    bool own;
  };
  // A URL is ours only with the http scheme, this exact lower-case host, no port, no user part and
  // a path. A bare origin without "/" is not ours, while a query or fragment after the path still
  // is.
  const Case cases[] = {
      {"http://kestrova.localhost/index.html", true},
      {"http://kestrova.localhost/", true},
      {"http://kestrova.localhost/fonts/Inter-Bold.ttf?x#y", true},
      {"http://kestrova.localhost", false},
      {"https://kestrova.localhost/index.html", false},
      {"http://kestrova.localhost:8080/index.html", false},
      {"http://kestrova.localhost.example.com/index.html", false},
      {"http://user@kestrova.localhost/index.html", false},
      {"http://KESTROVA.localhost/index.html", false},
      {"http://127.0.0.1/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_own_page_url(c.url), c.own) << c.url;
    // The same URL decides `message_origin`: own pages give kOwn, and everything else, including
    // empty and about:blank, gives kRemote.
    EXPECT_EQ(message_origin(c.url),
              c.own ? PageOrigin::kOwn : PageOrigin::kRemote)
        << c.url;
  }
}

class PageRequestTest : public ::testing::Test {
 protected:
  std::string html = compress("<p>hi</p>");
  std::string js = compress("go()");
  // Each entry is a path, its compressed bytes and a number. Here that number equals the
  // uncompressed length: 4 for "go()" and 9 for "<p>hi</p>".
  EmbeddedFile files[2] = {{"/app.js", js, 4}, {"/index.html", html, 9}};
  std::string_view hashes[1] = {"'sha256-AAA='"};
  AppContext ctx = build_context(files, hashes);
  // The policy comes from the context with an empty second argument. Every response, 404s
  // included, must carry this exact string.
  std::string policy = page_policy(ctx, {});
};

TEST_F(PageRequestTest, AnswersFromTheTableWithPolicyTypeAndNosniff) {
  struct Case {
    const char* url;
    int status;
    const char* type;
    const char* body;
  };
  // "/" is answered with index.html, and the query and fragment are dropped before lookup. Unknown
  // paths, a percent-encoded dot segment and another host all give 404 with a plain-text type.
  const Case cases[] = {
      {"http://kestrova.localhost/index.html", 200, "text/html; charset=utf-8",
       "<p>hi</p>"},
      {"http://kestrova.localhost/", 200, "text/html; charset=utf-8",
       "<p>hi</p>"},
      {"http://kestrova.localhost/app.js?v=2#top", 200,
       "text/javascript; charset=utf-8", "go()"},
      {"http://kestrova.localhost/style.css", 404, "text/plain; charset=utf-8",
       nullptr},
      {"http://kestrova.localhost/%2e%2e/app.js", 404,
       "text/plain; charset=utf-8", nullptr},
      {"http://other.localhost/app.js", 404, "text/plain; charset=utf-8",
       nullptr},
  };
  for (const Case& c : cases) {
    PageResponse r = answer_page_request(ctx, c.url, policy);
    EXPECT_EQ(r.status, c.status) << c.url;
    EXPECT_EQ(header(r, "Content-Type"), c.type) << c.url;
    EXPECT_EQ(header(r, "Content-Security-Policy"), policy) << c.url;
    EXPECT_EQ(header(r, "X-Content-Type-Options"), "nosniff") << c.url;
    // 404 bodies are left unchecked; only found files are compared against their decompressed
    // text.
    if (c.body) {
      EXPECT_EQ(r.body, c.body) << c.url;
    }
  }
}

TEST_F(PageRequestTest, HeaderLinesEndWithCrLf) {
  PageResponse r =
      answer_page_request(ctx, "http://kestrova.localhost/app.js", policy);
  // `header_lines` renders each header as "Name: value\r\n", so the whole block ends with CRLF.
  std::string lines = header_lines(r);
  EXPECT_NE(lines.find("Content-Security-Policy: " + policy + "\r\n"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("X-Content-Type-Options: nosniff\r\n"),
            std::string::npos);
  EXPECT_NE(lines.find("Content-Type: text/javascript; charset=utf-8\r\n"),
            std::string::npos);
  EXPECT_TRUE(lines.ends_with("\r\n"));
}

TEST(BridgeFramingTest, SplitsCalls) {
  // A call is framed as "<decimal id>:<message>"; the message after the first colon is parsed
  // separately.
  std::optional<BridgeCall> c =
      split_bridge_call(R"(12:{"kind":"invoke","name":"list_packs"})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->id, 12u);
  Result<BridgeMessage> m = parse_bridge_message(c->message);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->name, "list_packs");

  // These are rejected: an empty id, non-digits, a sign, a space before the colon, a missing
  // colon, and an id of 24 digits, which is longer than any 64-bit value.
  for (const char* bad : {"", ":{}", "x:{}", "-1:{}", "1 :{}", "{}",
                          "123456789012345678901234:{}"}) {
    EXPECT_FALSE(split_bridge_call(bad)) << bad;
  }
  // An empty message after the colon still splits; only the id has to be present.
  c = split_bridge_call("7:");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->message, "");
}

TEST(BridgeFramingTest, FramesAnswersAndEvents) {
  // A reply is "a", the id, ":", then "r" for a resolution or "j" for a rejection, then the JSON
  // as given. The largest 64-bit id prints in full.
  EXPECT_EQ(bridge_reply(3, bridge_resolution("[1]")), "a3:r[1]");
  EXPECT_EQ(bridge_reply(18446744073709551615u, bridge_rejection("\"no\"")),
            "a18446744073709551615:j\"no\"");
  // An event is "e" followed by a JSON array of name and payload. The name is JSON-quoted, so its
  // quote gets escaped, and the payload is inserted verbatim.
  EXPECT_EQ(bridge_event("drag", "true"), "e[\"drag\",true]");
  EXPECT_EQ(bridge_event("open-files", "[\"C:\\\\a \\\"b\\\".kvpack\"]"),
            "e[\"open-files\",[\"C:\\\\a \\\"b\\\".kvpack\"]]");
  EXPECT_EQ(bridge_event("a\"b", "null"), "e[\"a\\\"b\",null]");
}

}  // namespace
}  // namespace kv
