// The catalog request: its address, and store_catalog against the test
// store server on 127.0.0.1 for every status, fault and message.
#include "store/catalog_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "core/json_writer.h"
#include "store/store_commands.h"
#include "store_fixtures.h"
#include "testing/limited_run.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace kv {
namespace {

using ::testing::HasSubstr;
using testing::ScopedEnv;
using ::testing::StartsWith;
using testing::StoreServer;
using testing::TempDir;

// This is the single message that the tests expect for a refused connection, silence before the
// response head, too many redirects, and any TLS failure.
constexpr char kCantReach[] =
    "Can't reach the pack store. Check the internet connection.";

// The program's client with a short wait for data, so that stalls end
// quickly; everything else as in the program.
HttpAgent test_agent() {
  HttpAgent agent = http_agent();
  // 400 ms keeps stall tests short. The mid-body stall case quotes "400 ms" in its expected
  // message, so changing this value means changing that case too.
  agent.read_timeout = std::chrono::milliseconds(400);
  return agent;
}

// A proxy that refuses every connection: if the client used proxies from
// the environment, every request would fail.
std::string refusing_proxy() {
  return "http://127.0.0.1:" + std::to_string(testing::closed_port());
}

// Each test gets its own temporary tree. The record lives under local/, and the test server's
// files live under store/.
class CatalogTest : public ::testing::Test {
 protected:
  void write_license(std::string_view json) {
    dir_.write("local/Kestrova/license/license.json", json);
  }
  void write_machine_id(std::string_view text) {
    dir_.write("local/Kestrova/license/machine.id", text);
  }
  // create_directories does nothing if the folder exists, so tests may call this more than once.
  std::filesystem::path store_root() {
    std::filesystem::path root = dir_.path() / "store";
    std::filesystem::create_directories(root);
    return root;
  }
  // Comparing serialized text checks every field and its order without needing an equality
  // operator on Catalog.
  std::string catalog_json(const Catalog& c) {
    JsonWriter w;
    serialize_catalog(c, w);
    return w.take();
  }

  TempDir dir_;
  // dir_ is declared first because this initializer uses its path.
  ScopedEnv local_{"LOCALAPPDATA", (dir_.path() / "local").c_str()};
  // Both address variables are given nullptr for the fixture, so the "nothing set" case can expect
  // the built-in default whatever the developer's shell holds.
  ScopedEnv catalog_url_{"KV_CATALOG_URL", nullptr};
  ScopedEnv api_base_{"KV_API_BASE", nullptr};
  // proxy_ must be built before the three proxy variables below, which keep its c_str pointer. It
  // covers a lower-case name and two upper-case names.
  std::string proxy_ = refusing_proxy();
  ScopedEnv http_proxy_{"http_proxy", proxy_.c_str()};
  ScopedEnv https_proxy_{"HTTPS_PROXY", proxy_.c_str()};
  ScopedEnv all_proxy_{"ALL_PROXY", proxy_.c_str()};
};

struct AddressCase {
  const char* what;
  // For each optional field, nullopt means the variable is not set or the file is not written.
  std::optional<std::string> catalog_url;
  std::optional<std::string> api_base;
  std::optional<std::string> license;
  std::optional<std::string> machine_id;
  std::string expected;
};

class AddressCases : public CatalogTest,
                     public ::testing::WithParamInterface<AddressCase> {};

TEST_P(AddressCases, BuildsTheAddress) {
  const AddressCase& c = GetParam();
  std::optional<ScopedEnv> url, base;
  // The ScopedEnv values live in optionals declared in the test body, so the variables stay set
  // through the catalog_address call.
  if (c.catalog_url) url.emplace("KV_CATALOG_URL", c.catalog_url->c_str());
  if (c.api_base) base.emplace("KV_API_BASE", c.api_base->c_str());
  if (c.license) write_license(*c.license);
  if (c.machine_id) write_machine_id(*c.machine_id);
  EXPECT_EQ(catalog_address(), c.expected) << c.what;
}

const std::string kDefault =
    std::string(DEFAULT_API_BASE) + "/extensions/kestrova/packs";

// KV_CATALOG_URL is used verbatim, spaces included, unless it is all white space or not UTF-8.
// Only slashes at the very end of the base are stripped. The query needs a non-blank key, while
// machine_id may be empty. Both values are trimmed, then percent-escaped byte by byte: "+" becomes
// %2B, "/" becomes %2F, and a space becomes %20. A second "?" is appended even when the base
// already has a query.
INSTANTIATE_TEST_SUITE_P(
    Catalog, AddressCases,
    ::testing::Values(
        AddressCase{"nothing set", {}, {}, {}, {}, kDefault},
        AddressCase{"KV_CATALOG_URL wins and takes no account query",
                    "https://c.example/list?x=1", "https://b.example/api/v1",
                    R"({"key":"a-b-c"})", "m", "https://c.example/list?x=1"},
        AddressCase{"KV_CATALOG_URL of spaces is ignored",
                    "  \t ",
                    "https://b.example/api/v1",
                    {},
                    {},
                    "https://b.example/api/v1/extensions/kestrova/packs"},
        AddressCase{"KV_CATALOG_URL is used as stored",
                    " https://c.example/ ",
                    {},
                    {},
                    {},
                    " https://c.example/ "},
        AddressCase{"KV_CATALOG_URL that is not UTF-8 does not count",
                    "https://c.example/\xFF",
                    {},
                    {},
                    {},
                    kDefault},
        AddressCase{
            "empty KV_API_BASE does not count", {}, "", {}, {}, kDefault},
        AddressCase{"trailing slashes of the base go",
                    {},
                    "https://b.example/api/v1///",
                    {},
                    {},
                    "https://b.example/api/v1/extensions/kestrova/packs"},
        AddressCase{"a slash then a space stays",
                    {},
                    "https://b.example/api/v1/ ",
                    {},
                    {},
                    "https://b.example/api/v1/ /extensions/kestrova/packs"},
        AddressCase{"plain http on localhost",
                    {},
                    "http://localhost:8080/api/v1",
                    {},
                    {},
                    "http://localhost:8080/api/v1/extensions/kestrova/packs"},
        AddressCase{"key and machine id",
                    {},
                    "https://b.example/api/v1",
                    R"({"key":" K1-K2-K3 "})",
                    "\n m-1 \n",
                    "https://b.example/api/v1/extensions/kestrova/"
                    "packs?license_key=K1-K2-K3&machine_id=m-1"},
        AddressCase{"machine.id missing",
                    {},
                    "https://b.example/api/v1",
                    R"({"key":"K"})",
                    {},
                    "https://b.example/api/v1/extensions/kestrova/"
                    "packs?license_key=K&machine_id="},
        AddressCase{"machine.id not UTF-8",
                    {},
                    "https://b.example/api/v1",
                    R"({"key":"K"})",
                    "m\xFF",
                    "https://b.example/api/v1/extensions/kestrova/"
                    "packs?license_key=K&machine_id="},
        AddressCase{"escaping",
                    {},
                    "https://b.example/api/v1",
                    "{\"key\":\"a+b/c=d&e f\xC3\xA9\"}",
                    "x y/\xE2\x82\xAC",
                    "https://b.example/api/v1/extensions/kestrova/"
                    "packs?license_key=a%2Bb%2Fc%3Dd%26e%20f%C3%A9&machine_id="
                    "x%20y%2F%E2%82%AC"},
        AddressCase{"a base with a query gets the account query unchanged",
                    {},
                    "https://b.example/api?v=1",
                    R"({"key":"K"})",
                    "M",
                    "https://b.example/api?v=1/extensions/kestrova/"
                    "packs?license_key=K&machine_id=M"},
        AddressCase{"a key of spaces sends no query",
                    {},
                    "https://b.example/api/v1",
                    R"({"key":"   "})",
                    "M",
                    "https://b.example/api/v1/extensions/kestrova/packs"},
        AddressCase{"a broken record sends no query",
                    {},
                    "https://b.example/api/v1",
                    R"({"key":"K")",
                    "M",
                    "https://b.example/api/v1/extensions/kestrova/packs"}));

TEST_F(CatalogTest, DefaultBaseIsHttpsWithTheApiPath) {
  // The catalog path is appended to this base, so its ending decides the request's path.
  std::string base = DEFAULT_API_BASE;
  EXPECT_THAT(base, StartsWith("https://"));
  EXPECT_TRUE(base.ends_with("/api/v1")) << base;
}

struct RefusedCase {
  const char* variable;
  const char* value;
};

class RefusedAddressCases : public CatalogTest,
                            public ::testing::WithParamInterface<RefusedCase> {
};

TEST_P(RefusedAddressCases, FailBeforeAnyRequest) {
  StoreServer server(store_root());
  // The PORT placeholder is replaced by the live server's port, taken from the text after the last
  // colon of server.base(). A request that slipped through would therefore reach a real server and
  // be recorded.
  std::string value = GetParam().value;
  size_t at = value.find("PORT");
  if (at != std::string::npos)
    value.replace(at, 4, server.base().substr(server.base().rfind(':') + 1));
  ScopedEnv set(GetParam().variable, value.c_str());
  Result<Catalog> c = store_catalog(test_agent());
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error(), "The store address must use https");
  // An empty request log shows the address was refused before any connection, not after a reply.
  EXPECT_TRUE(server.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Catalog, RefusedAddressCases,
    ::testing::Values(
        RefusedCase{"KV_CATALOG_URL", " http://127.0.0.1:PORT/catalog"},
        RefusedCase{"KV_CATALOG_URL", "HTTP://127.0.0.1:PORT/catalog"},
        RefusedCase{"KV_API_BASE", "http://127.0.0.1@127.0.0.2:PORT/api/v1"},
        RefusedCase{"KV_API_BASE", "http://localhost.test:PORT/api/v1"},
        RefusedCase{"KV_API_BASE", "ftp://127.0.0.1:PORT/api/v1"}));

TEST_F(CatalogTest, FetchesTheCatalogWithTheAccountQuery) {
  std::filesystem::path root = store_root();
  testing::write_pack(root / "fades.kvpack", "fades", "1.2");
  StoreServer server(root);
  // The trailing slash here is stripped, which is why the expected target below has a single slash
  // before "extensions".
  ScopedEnv base("KV_API_BASE", (server.base() + "/api/v1/").c_str());
  write_license(R"({"key":"AB+C-D E"})");
  write_machine_id("m/1");

  Result<Catalog> c = store_catalog(test_agent());
  ASSERT_TRUE(c.has_value()) << c.error();
  ASSERT_EQ(c->packs.size(), 1u);
  EXPECT_EQ(c->packs[0].id, "fades");
  EXPECT_EQ(c->packs[0].version, "1.2");
  ASSERT_TRUE(c->packs[0].download.has_value());
  EXPECT_EQ(c->packs[0].download->sha256,
            testing::sha256_file(root / "fades.kvpack"));
  EXPECT_EQ(c->storeUrl, server.base() + "/store");

  // The test server logs each request it receives, including its target and headers.
  std::vector<JsonValue> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].find("target")->as_string(),
            "/api/v1/extensions/kestrova/"
            "packs?license_key=AB%2BC-D%20E&machine_id=m%2F1");
  // Each header arrives as a [name, value] pair; if a name repeats, the map keeps the last value.
  std::map<std::string, std::string> headers;
  for (const JsonValue& h : requests[0].find("headers")->items())
    headers[h.items()[0].as_string()] = h.items()[1].as_string();
  EXPECT_EQ(headers["User-Agent"], "KestrovaManager/0.1.0");
  EXPECT_EQ(headers["Accept"], "application/json");
  EXPECT_EQ(headers.count("Cookie"), 0u);
  EXPECT_EQ(headers.count("Authorization"), 0u);
  EXPECT_EQ(headers.count("Accept-Encoding"), 0u);
}

// The {{BASE}} placeholder in storeUrl comes back replaced by the server's base, as the expected
// value shows.
TEST_F(CatalogTest, CleansThePacks) {
  std::filesystem::path root = store_root();
  // 65 characters is one over the id length that is kept, so that pack is dropped.
  std::string long_id(65, 'x');
  std::ofstream(root / "catalog.json")
      << R"({"storeUrl":"{{BASE}}/shop","packs":[)"
      << R"({"id":"has space","name":"S"},)"
      << R"({"id":")" << long_id << R"(","name":"L"},)"
      << R"({"name":"no id"},)"
      << R"({"id":"a","name":""},)"
      << R"({"id":"b"},)"
      << R"({"id":"c","name":" ","price":"4 €","owned":true},)"
      << R"({"id":"a","name":"again"}]})";
  StoreServer server(root);
  ScopedEnv url("KV_CATALOG_URL", (server.base() + "/catalog").c_str());
  Result<Catalog> c = store_catalog(test_agent());
  ASSERT_TRUE(c.has_value()) << c.error();
  // Of the seven entries, three are dropped: the id with a space, the over-long id, and the pack
  // with no id. A missing or empty name becomes the id, a name of one space is kept, and the
  // repeated id "a" appears twice, in the order received.
  Catalog expected;
  expected.storeUrl = server.base() + "/shop";
  expected.packs.resize(4);
  expected.packs[0].id = expected.packs[0].name = "a";
  expected.packs[1].id = expected.packs[1].name = "b";
  expected.packs[2].id = "c";
  expected.packs[2].name = " ";
  expected.packs[2].price = "4 €";
  expected.packs[2].owned = true;
  expected.packs[3].id = "a";
  expected.packs[3].name = "again";
  EXPECT_EQ(catalog_json(*c), catalog_json(expected));
}

struct FaultCase {
  const char* what;
  // The path is appended to the server base; its leading segments tell the test server what fault
  // to produce.
  std::string path;  // requested as KV_CATALOG_URL on the server
  // Extra command-line switches passed to the test server.
  std::vector<std::string> switches;
  std::string message;  // exact, or the start when `prefix_only`
  // Used where the rest of the message comes from the transfer or parser and may vary.
  bool prefix_only = false;
};

class CatalogFaultCases : public CatalogTest,
                          public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CatalogFaultCases, EndsInItsMessage) {
  const FaultCase& c = GetParam();
  std::filesystem::path root = store_root();
  // A valid pack is written, so any failure comes from the fault in the path or switches, not from
  // an empty store.
  testing::write_pack(root / "p.kvpack", "p", "1");
  StoreServer server(root, c.switches);
  ScopedEnv url("KV_CATALOG_URL", (server.base() + c.path).c_str());
  Result<Catalog> result = store_catalog(test_agent());
  ASSERT_FALSE(result.has_value()) << c.what;
  if (c.prefix_only)
    EXPECT_THAT(result.error(), StartsWith(c.message)) << c.what;
  else
    EXPECT_EQ(result.error(), c.message) << c.what;
}

// Every failure while reading or parsing the body starts with this text, followed by the reader's
// own detail.
constexpr char kUnreadable[] = "The store sent an unreadable catalog: ";
constexpr char kRefusedRedirect[] =
    "The pack store sent the catalog request to an address it may not use.";

// A 404 gets its own message, even when reached through redirects; other statuses quote their
// code. Silence before the head reads as unreachable, while silence in the body is an unreadable
// catalog. Five redirects fail while four pass (see FourRedirectsAreFollowed). A redirect to
// another scheme, or to plain http at another host, gets its own message instead of the
// unreachable one.
INSTANTIATE_TEST_SUITE_P(
    Catalog, CatalogFaultCases,
    ::testing::Values(
        FaultCase{"404",
                  "/status/404/catalog",
                  {},
                  "The Kestrova pack store is not open yet."},
        FaultCase{
            "500", "/status/500/catalog", {}, "The pack store answered 500."},
        FaultCase{
            "401", "/status/401/catalog", {}, "The pack store answered 401."},
        FaultCase{"418 by switch",
                  "/catalog",
                  {"--catalog-status", "418"},
                  "The pack store answered 418."},
        FaultCase{"a 404 after redirects",
                  "/redirect/2/status/404/catalog",
                  {},
                  "The Kestrova pack store is not open yet."},
        FaultCase{"silent before the head", "/stall/catalog", {}, kCantReach},
        FaultCase{"silent in the middle of the body",
                  "/stall-after/20/catalog",
                  {},
                  std::string(kUnreadable) +
                      "timed out: no data from the server for 400 ms"},
        FaultCase{"a body shorter than its length",
                  "/truncate/30/catalog",
                  {},
                  std::string(kUnreadable) +
                      "Failed to read JSON: transfer closed with ",
                  true},
        FaultCase{
            "malformed",
            "/catalog",
            {"--malformed-catalog"},
            std::string(kUnreadable) + "Failed to read JSON: EOF while parsing",
            true},
        FaultCase{"a fifth redirect", "/redirect/5/catalog", {}, kCantReach},
        FaultCase{"a redirect loop", "/loop/catalog", {}, kCantReach},
        FaultCase{
            "redirects by switch", "/catalog", {"--redirect-loop"}, kCantReach},
        FaultCase{"a redirect to another scheme",
                  "/redirect-to/file%3A%2F%2F%2Fetc%2Fpasswd/catalog",
                  {},
                  kRefusedRedirect},
        FaultCase{"a redirect to an ftp: address after two others",
                  "/redirect/2/redirect-to/"
                  "ftp%3A%2F%2F127.0.0.1%2Fcatalog/catalog",
                  {},
                  kRefusedRedirect},
        FaultCase{"a redirect to plain http elsewhere",
                  "/redirect-to/http%3A%2F%2F127.0.0.2%3A9%2Fcatalog/catalog",
                  {},
                  kRefusedRedirect}));

// The catalog's client with a read time-out of `timeout`.
HttpAgent agent_waiting(std::chrono::milliseconds timeout) {
  HttpAgent agent = http_agent();
  agent.read_timeout = timeout;
  return agent;
}

// A head that is never whole, however steadily its lines or its interim
// heads come, is no answer once the read time-out has passed since the
// request went out; the server would go on for a minute.
TEST_F(CatalogTest, AHeadThatNeverEndsIsNoAnswer) {
  std::filesystem::path root = store_root();
  testing::write_pack(root / "p.kvpack", "p", "1");
  StoreServer server(root);
  for (const char* path :
       {"/slow-head/200/forever/catalog", "/continues/200/forever/catalog",
        "/redirect/1/slow-head/200/forever/catalog"}) {
    ScopedEnv url("KV_CATALOG_URL", (server.base() + path).c_str());
    const auto start = std::chrono::steady_clock::now();
    // A one-second timeout makes the failure quick, and the 15-second bound leaves room on slow
    // machines while staying far below the server's minute.
    Result<Catalog> c = store_catalog(agent_waiting(std::chrono::seconds(1)));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(c.has_value()) << path;
    EXPECT_EQ(c.error(), kCantReach) << path;
    EXPECT_LT(took, std::chrono::seconds(15)) << path;
  }
}

// A head that takes its time but is whole within the read time-out is
// read, and each redirect's request has that time for its own head.
TEST_F(CatalogTest, ASlowHeadWithinTheReadTimeoutIsRead) {
  std::filesystem::path root = store_root();
  testing::write_pack(root / "p.kvpack", "p", "1");
  StoreServer server(root);
  for (const char* path :
       {"/slow-head/250/4/catalog", "/continues/250/4/catalog",
        "/redirect/2/slow-head/250/4/continues/100/2/catalog"}) {
    ScopedEnv url("KV_CATALOG_URL", (server.base() + path).c_str());
    // The two-second timeout here is twice the never-ending case's, so these heads finish in time.
    Result<Catalog> c = store_catalog(agent_waiting(std::chrono::seconds(2)));
    ASSERT_TRUE(c.has_value()) << path << ": " << c.error();
    EXPECT_EQ(c->packs.size(), 1u) << path;
  }
}

TEST_F(CatalogTest, FourRedirectsAreFollowed) {
  std::filesystem::path root = store_root();
  testing::write_pack(root / "p.kvpack", "p", "1");
  StoreServer server(root);
  ScopedEnv url("KV_CATALOG_URL",
                (server.base() + "/redirect/4/catalog").c_str());
  Result<Catalog> c = store_catalog(test_agent());
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ(c->packs.size(), 1u);
  // Each hop is a separate request to the server: four redirects plus the final answer make five.
  EXPECT_EQ(server.requests().size(), 5u);
}

TEST_F(CatalogTest, ARedirectWithoutLocationIsTheAnswer) {
  std::filesystem::path root = store_root();
  testing::write_pack(root / "p.kvpack", "p", "1");
  StoreServer server(root);
  ScopedEnv url("KV_CATALOG_URL",
                (server.base() + "/status/302/catalog").c_str());
  // Without a Location header, a 302 is taken as the final answer, and its body is parsed as the
  // catalog.
  Result<Catalog> c = store_catalog(test_agent());
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ(c->packs.size(), 1u);
}

TEST_F(CatalogTest, EmptyBodyIsUnreadable) {
  std::filesystem::path root = store_root();
  std::ofstream(root / "catalog.json").flush();
  StoreServer server(root);
  ScopedEnv url("KV_CATALOG_URL", (server.base() + "/catalog").c_str());
  Result<Catalog> c = store_catalog(test_agent());
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error(), std::string(kUnreadable) +
                           "Failed to read JSON: EOF while parsing a value at "
                           "line 1 column 0");
}

TEST_F(CatalogTest, ABodyWithoutLengthEndsWithTheConnection) {
  std::filesystem::path root = store_root();
  testing::write_pack(root / "p.kvpack", "p", "1");
  // Without a Content-Length header, the body is read until the server closes the connection.
  StoreServer server(root, {"--no-content-length"});
  ScopedEnv url("KV_CATALOG_URL", (server.base() + "/catalog").c_str());
  Result<Catalog> c = store_catalog(test_agent());
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ(c->packs.size(), 1u);
}

TEST_F(CatalogTest, HugeCatalogIsRead) {
  StoreServer server(store_root(), {"--huge-catalog", "60000"});
  ScopedEnv url("KV_CATALOG_URL", (server.base() + "/catalog").c_str());
  // The server takes a while to build so much text.
  Result<Catalog> c = store_catalog(http_agent());
  ASSERT_TRUE(c.has_value()) << c.error();
  ASSERT_EQ(c->packs.size(), 60000u);
  // The last pack's id shows that the order is kept and that none of the 60000 packs were dropped.
  EXPECT_EQ(c->packs.back().id, "bulk-59999");
}

// The address space that store_catalog runs in below: a catalog at every
// bound at once takes well under half of it, and every endless or
// oversized answer is refused within it.
constexpr uint64_t kCatalogMemoryLimit = uint64_t{1} << 30;

struct EndlessCase {
  const char* what;
  std::string start;   // the catalog.json that the endless part follows
  // The server decodes the escape before sending, for example %20 as a space and %5B as "[".
  std::string unit;    // sent again and again after it, percent-escaped
  std::string detail;  // the message's detail up to its position
};

class EndlessCatalogs : public CatalogTest,
                        public ::testing::WithParamInterface<EndlessCase> {};

// An answer that never ends, run through the command in a child under an
// address-space limit: each ends in the unreadable-catalog message, at the
// bound that it reaches first, and never in a crash.
TEST_P(EndlessCatalogs, EndAtABoundInBoundedMemory) {
  const EndlessCase& c = GetParam();
  std::filesystem::path root = store_root();
  std::ofstream(root / "catalog.json") << c.start;
  StoreServer server(root);
  ScopedEnv url("KV_CATALOG_URL",
                (server.base() + "/endless/" + c.unit + "/catalog").c_str());
  // The command runs in a child with its address space capped, so running out of memory shows up
  // as a signal or another exit code instead of harming the test process.
  testing::LimitedRun run = testing::run_with_memory_limit(
      testing::limitable_invoke(), {"store_catalog"}, kCatalogMemoryLimit,
      dir_.path());
  // Signal 0 means the child was not killed. Exit code 1 together with "reject" on stdout is how
  // the command reports a refused catalog.
  EXPECT_EQ(run.signal, 0) << c.what << ": " << run.err;
  EXPECT_EQ(run.exit_code, 1) << c.what << ": " << run.err;
  EXPECT_THAT(run.out,
              StartsWith("reject \"The store sent an unreadable catalog: "
                         "Failed to read JSON: " +
                         c.detail + " at line 1 column "))
      << c.what;
}

// Each case is built to reach one bound first. White space after a complete catalog still counts
// toward the byte bound. Ever-deeper arrays under an unknown member also hit the byte bound. A
// single string or number hits the text bound. Empty packs hit the pack count, and empty
// categories inside one pack hit the category count.
INSTANTIATE_TEST_SUITE_P(
    Catalog, EndlessCatalogs,
    ::testing::Values(
        EndlessCase{"white space after a whole catalog", R"({"packs":[]})",
                    "%20",
                    "the catalog is longer than " +
                        std::to_string(kMaxCatalogBytes) + " bytes"},
        EndlessCase{"an unknown member nested ever deeper", R"({"x":)", "%5B",
                    "the catalog is longer than " +
                        std::to_string(kMaxCatalogBytes) + " bytes"},
        EndlessCase{"an endless string", R"({"storeUrl":")", "x",
                    "string longer than " +
                        std::to_string(kMaxCatalogTextBytes) + " bytes"},
        EndlessCase{"an endless number", R"({"packs":[{"size":1)", "1",
                    "number longer than " +
                        std::to_string(kMaxCatalogTextBytes) + " bytes"},
        EndlessCase{"endless tiny packs", R"({"packs":[{})", "%2C%7B%7D",
                    "more than " + std::to_string(kMaxCatalogPacks) + " packs"},
        EndlessCase{"endless categories", R"({"packs":[{"categories":["")",
                    "%2C%22%22",
                    "more than " + std::to_string(kMaxCatalogCategories) +
                        " categories"}));

// A catalog just inside every bound at once (the most packs, the most
// categories, each long enough to live outside the string, and texts that
// fill the body to its bound) is read and answered whole within the same
// limit.
TEST_F(CatalogTest, ACatalogAtEveryBoundFitsTheMemoryLimit) {
  // Spreading the category bound evenly over the pack bound puts the whole catalog at the category
  // limit without exceeding it.
  const size_t per_pack = kMaxCatalogCategories / kMaxCatalogPacks;
  std::string categories;
  for (size_t i = 0; i < per_pack; ++i)
    categories +=
        std::string(i ? "," : "") + "\"" + std::string(16, 'c') + "\"";
  auto pack = [&](size_t i, size_t description) {
    char id[16];
    std::snprintf(id, sizeof id, "p%06zu", i);
    return std::string(R"({"id":")") + id + R"(","categories":[)" + categories +
           R"(],"description":")" + std::string(description, 'd') + R"("})";
  };
  const std::string head = R"({"packs":[)", tail = R"(],"storeUrl":""})";
  // This is what is left for descriptions after the head, the tail, and every pack with an empty
  // description and a separating comma. The first pack has no comma, so one byte stays spare.
  const size_t room = kMaxCatalogBytes - head.size() - tail.size() -
                      kMaxCatalogPacks * (pack(0, 0).size() + 1);
  // Integer division leaves fewer than kMaxCatalogPacks bytes unused, which is what the second
  // ASSERT below checks.
  const size_t description = room / kMaxCatalogPacks;
  std::string text = head;
  text.reserve(kMaxCatalogBytes);
  for (size_t i = 0; i < kMaxCatalogPacks; ++i)
    text += (i ? "," : "") + pack(i, description);
  text += tail;
  ASSERT_LE(text.size(), kMaxCatalogBytes);
  ASSERT_GT(text.size(), kMaxCatalogBytes - kMaxCatalogPacks);

  std::filesystem::path root = store_root();
  std::ofstream(root / "catalog.json", std::ios::binary) << text;
  StoreServer server(root);
  ScopedEnv url("KV_CATALOG_URL", (server.base() + "/catalog").c_str());
  testing::LimitedRun run = testing::run_with_memory_limit(
      testing::limitable_invoke(), {"store_catalog"}, kCatalogMemoryLimit,
      dir_.path());
  ASSERT_EQ(run.exit_code, 0)
      << run.signal << " " << run.err << run.out.substr(0, 300);
  // The output starts with "resolve" and the catalog JSON, in pack order.
  EXPECT_THAT(run.out, StartsWith(R"(resolve {"packs":[{"id":"p000000",)"));
  // The last pack is present, with its missing name filled from its id.
  EXPECT_NE(run.out.find(R"({"id":"p099999","name":"p099999",)"),
            std::string::npos);
}

TEST_F(CatalogTest, UnreachableStore) {
  // With nothing listening on the port, the connection fails, and the result is the plain
  // unreachable message.
  ScopedEnv base(
      "KV_API_BASE",
      ("http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/api/v1")
          .c_str());
  Result<Catalog> c = store_catalog(test_agent());
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error(), kCantReach);
}

TEST_F(CatalogTest, UntrustedCertificateIsRefused) {
  std::string data = std::string(KV_SOURCE_DIR) + "/native/tests/store/data/";
  // Given a certificate and key, the test server speaks TLS, as the https base checked below
  // confirms.
  StoreServer server(store_root(), {"--tls-cert", data + "self_signed_cert.pem",
                                    "--tls-key", data + "self_signed_key.pem"});
  ASSERT_THAT(server.base(), StartsWith("https://127.0.0.1:"));
  ScopedEnv base("KV_API_BASE", (server.base() + "/api/v1").c_str());
  Result<Catalog> c = store_catalog(test_agent());
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error(), kCantReach);
}

// A certificate that chains to the agent's roots is accepted, and the same
// server is refused by the program's own roots. The certificate names
// "localhost": Schannel matches host names only, not IP addresses.
TEST_F(CatalogTest, OnlyTheAgentsRootsAreTrusted) {
  std::string data = std::string(KV_SOURCE_DIR) + "/native/tests/store/data/";
  // The PEM text itself becomes the agent's roots, not a path to it.
  std::string cert = testing::read_file(data + "localhost_cert.pem");
  StoreServer server(store_root(), {"--tls-cert", data + "localhost_cert.pem",
                                    "--tls-key", data + "localhost_key.pem"});
  // The port is reused with the host name "localhost", so the certificate's name matches the
  // address.
  std::string port = server.base().substr(server.base().rfind(':') + 1);
  ScopedEnv base("KV_API_BASE",
                 ("https://localhost:" + port + "/api/v1").c_str());

  HttpAgent trusting = test_agent();
  trusting.roots = cert;
  Result<Catalog> c = store_catalog(trusting);
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ(server.requests().size(), 1u);

  // The same server, reached with the program's default roots, fails in the same way as an
  // unreachable store.
  Result<Catalog> refused = store_catalog(test_agent());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kCantReach);
}

TEST_F(CatalogTest, HttpsToAPlainServerIsRefused) {
  StoreServer server(store_root());
  std::string port = server.base().substr(server.base().rfind(':') + 1);
  ScopedEnv base("KV_API_BASE",
                 ("https://127.0.0.1:" + port + "/api/v1").c_str());
  // A TLS client talking to a plain-HTTP server fails the handshake, and this is reported as
  // unreachable.
  Result<Catalog> c = store_catalog(test_agent());
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error(), kCantReach);
}

// The command as the page calls it, through kestrova-invoke.
TEST_F(CatalogTest, CommandAnswersTheCatalog) {
  std::filesystem::path root = store_root();
  // This pack is given as an array rather than an object, and its third item is null.
  std::ofstream(root / "catalog.json")
      << R"({"packs":[["fades","",null]],"storeUrl":"https://s/"})";
  StoreServer server(root);
  ScopedEnv base("KV_API_BASE", (server.base() + "/api/v1").c_str());
  testing::ProgramRun run = testing::run_invoke({"store_catalog"});
  // Exit code 1 means the command rejected, and stdout carries the quoted message.
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  // "version" is a text field: null is refused with the reader's message.
  EXPECT_THAT(run.out,
              HasSubstr("reject \"The store sent an unreadable catalog: "
                        "Failed to read JSON: invalid type: null, "
                        "expected a string at line 1"));

  // Dropping the null makes the same array form valid: every field not given is filled with its
  // empty default, and name is copied from the id.
  std::ofstream(root / "catalog.json")
      << R"({"packs":[["fades",""]],"storeUrl":"https://s/"})";
  run = testing::run_invoke({"store_catalog"});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(
      run.out,
      R"(resolve {"packs":[{"id":"fades","name":"fades","version":"","description":"","categories":[],"presets":0,"size":0,"cover":"","preview":"","price":"","owned":false,"free":false,"storeUrl":"","download":null}],"storeUrl":"https://s/"})"
      "\n");
}

// The status message reaches the page unchanged, quoted after "reject", exactly as store_catalog
// returns it.
TEST_F(CatalogTest, CommandRejectsWithTheStatusMessage) {
  StoreServer server(store_root(), {"--catalog-status", "404"});
  ScopedEnv base("KV_API_BASE", (server.base() + "/api/v1").c_str());
  testing::ProgramRun run = testing::run_invoke({"store_catalog"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "reject \"The Kestrova pack store is not open yet.\"\n");
}

}  // namespace
}  // namespace kv
