// Which store addresses may be contacted, and query escaping.
#include "store/store_url.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

// One address and whether is_allowed_store_url is expected to accept it.
struct UrlCase {
  std::string address;
  bool allowed;
};

class AllowedUrlCases : public ::testing::TestWithParam<UrlCase> {};

// The address is streamed into the failure message so that a failing case names itself.
TEST_P(AllowedUrlCases, Decides) {
  EXPECT_EQ(is_allowed_store_url(GetParam().address), GetParam().allowed)
      << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(
    StoreUrl, AllowedUrlCases,
    ::testing::Values(UrlCase{"https://store.example/api/v1", true},
                      // Whatever follows https:// is the server's business.
                      UrlCase{"https://", true}, UrlCase{"https://x y", true},
                      UrlCase{"http://127.0.0.1/api/v1", true},
                      UrlCase{"http://127.0.0.1:8080/api/v1?x=1#f", true},
                      UrlCase{"http://localhost:8080/api/v1", true},
                      UrlCase{"http://localhost", true},
                      UrlCase{"http://user:pw@127.0.0.1:9/x", true},
                      UrlCase{"http://localhost.evil.example/", false},
                      UrlCase{"http://127.0.0.1.evil.example/", false},
                      UrlCase{"http://localhostx/", false},
                      UrlCase{"http://127.0.0.10/", false},
                      UrlCase{"http://localhost@evil.example/", false},
                      UrlCase{"http://127.0.0.1@evil.example:80/", false},
                      UrlCase{"http://127.0.0.2/", false},
                      UrlCase{"http://[::1]/", false},
                      UrlCase{"http://store.example/api/v1", false},
                      UrlCase{"HTTPS://store.example/", false},
                      UrlCase{"Http://127.0.0.1/", false},
                      UrlCase{" https://store.example/", false},
                      UrlCase{"\thttp://127.0.0.1/", false},
                      UrlCase{"ftp://127.0.0.1/", false},
                      UrlCase{"file:///etc/passwd", false},
                      UrlCase{"http://", false},
                      UrlCase{"http:/127.0.0.1/", false}, UrlCase{"", false}));

TEST(StoreUrl, AddressWithNulIsRefused) {
  using namespace std::string_literals;
  EXPECT_FALSE(is_allowed_store_url("http://127.0.0.1\0.evil.example/"s));
}

struct EscapeCase {
  std::string value;
  std::string escaped;
};

class QueryEscapeCases : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(QueryEscapeCases, Escapes) {
  EXPECT_EQ(query_escape(GetParam().value), GetParam().escaped);
}

// The cases expect the unreserved characters A-Z, a-z, 0-9 and - . _ ~ to pass unchanged. Every
// other byte becomes %XX in upper-case hex: space is %20, and each byte of a multi-byte UTF-8
// character is escaped on its own. The length-3 std::string constructor keeps the leading NUL,
// which is escaped as %00.
INSTANTIATE_TEST_SUITE_P(
    StoreUrl, QueryEscapeCases,
    ::testing::Values(EscapeCase{"", ""},
                      EscapeCase{"AZaz09-._~", "AZaz09-._~"},
                      EscapeCase{"a b", "a%20b"},
                      EscapeCase{"+/=&?#%", "%2B%2F%3D%26%3F%23%25"},
                      EscapeCase{"\xC3\xA9", "%C3%A9"},
                      EscapeCase{"\xE2\x82\xAC!", "%E2%82%AC%21"},
                      EscapeCase{std::string("\x00\x7F\xFF", 3), "%00%7F%FF"},
                      EscapeCase{"\n*'()", "%0A%2A%27%28%29"}));

}  // namespace
}  // namespace kv
