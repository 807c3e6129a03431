/*
 * Tests serving the page's embedded files and reading bridge messages. The fixture compresses two
 * files with Brotli, builds an app context from them and one script hash, and derives the page
 * policy once. Each test then checks the policy string, serve_page_file's responses by path, or
 * which texts parse_bridge_message accepts.
 */
#include "shell/page_server.h"

#include <brotli/encode.h>

#include "gtest/gtest.h"
#include "shell/bridge_message.h"

namespace kv {
namespace {

std::string compress(std::string_view bytes) {
  // The buffer is sized for the encoder's worst case plus slack. n goes in as the room available
  // and comes back as the compressed size.
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  size_t n = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                        bytes.size(),
                        reinterpret_cast<const uint8_t*>(bytes.data()), &n,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

// Returns the first header with exactly this name, or "(none)" so that a missing header shows up
// in a failure message.
std::string header(const PageResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return "(none)";
}

class PageServerTest : public ::testing::Test {
 protected:
  std::string html = compress("<p>hi</p>");
  std::string js = compress("go()");
  // The numbers match the uncompressed lengths: 4 for "go()" and 9 for "<p>hi</p>".
  EmbeddedFile files[2] = {{"/app.js", js, 4}, {"/index.html", html, 9}};
  std::string_view hashes[1] = {"'sha256-AAA='"};
  AppContext ctx = build_context(files, hashes);
  std::string policy = page_policy(ctx, {});
};

// page_policy appends a script-src clause to the context's policy: 'self', then each hash, then
// each extra source, separated by spaces.
TEST_F(PageServerTest, PolicyAddsTheScriptSources) {
  EXPECT_EQ(policy,
            ctx.content_security_policy + "; script-src 'self' 'sha256-AAA='");
  std::string extra[] = {"'nonce-x'"};
  EXPECT_EQ(page_policy(ctx, extra),
            ctx.content_security_policy +
                "; script-src 'self' 'sha256-AAA=' 'nonce-x'");
}

TEST_F(PageServerTest, ServesFilesWithTypeAndPolicy) {
  struct Case {
    const char* path;
    int status;
    const char* type;
    const char* body;
  };
  // Paths match exactly. "/" serves index.html, while a different case or a ".." climb is not
  // found. Every response, 404s too, carries the policy.
  const Case cases[] = {
      {"/index.html", 200, "text/html; charset=utf-8", "<p>hi</p>"},
      {"/", 200, "text/html; charset=utf-8", "<p>hi</p>"},
      {"/app.js", 200, "text/javascript; charset=utf-8", "go()"},
      {"/style.css", 404, "text/plain; charset=utf-8", nullptr},
      {"/APP.JS", 404, "text/plain; charset=utf-8", nullptr},
      {"/../app.js", 404, "text/plain; charset=utf-8", nullptr},
  };
  for (const Case& c : cases) {
    PageResponse r = serve_page_file(ctx, c.path, policy);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(header(r, "Content-Type"), c.type) << c.path;
    EXPECT_EQ(header(r, "Content-Security-Policy"), policy) << c.path;
    if (c.body) EXPECT_EQ(r.body, c.body) << c.path;
  }
}

// Kinds "invoke" and "op" are read with a string name, and args is an object even when absent. A
// non-object, an unknown kind, a missing or numeric name, and non-JSON text are all refused.
TEST(BridgeMessageTest, ReadsInvokeAndOperationCalls) {
  Result<BridgeMessage> m = parse_bridge_message(
      R"({"kind":"invoke","name":"inspect_pack","args":{"path":"a"}})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->kind, BridgeKind::kInvoke);
  EXPECT_EQ(m->name, "inspect_pack");
  ASSERT_NE(m->args.find("path"), nullptr);
  m = parse_bridge_message(R"({"kind":"op","name":"events.listen"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, BridgeKind::kOperation);
  EXPECT_TRUE(m->args.is_object());
  for (const char* bad :
       {"[]", "{\"kind\":\"eval\",\"name\":\"x\"}", "{\"kind\":\"invoke\"}",
        "{\"kind\":\"invoke\",\"name\":1}", "not json"}) {
    EXPECT_FALSE(parse_bridge_message(bad)) << bad;
  }
}

}  // namespace
}  // namespace kv
