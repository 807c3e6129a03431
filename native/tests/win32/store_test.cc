// The store client under Wine, against the test store servers on 127.0.0.1
// that store_servers.sh starts for the run (one plain, one https with the
// "localhost" test certificate): the catalog, a download checked by its
// SHA-256 and installed, a refused port, a stall, bodies cut short or too
// long, and which roots are trusted.
#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>

#include <atomic>
#include <fstream>
#include <string>

#include "bridge/pack_progress.h"
#include "core/held_folder.h"
#include "core/path_text.h"
#include "core/sha256.h"
#include "store/catalog_request.h"
#include "store/http_agent.h"
#include "store/store_download.h"
#include "support/win32_testing.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using testing::CountingApp;
using testing::ScopedEnv;
using testing::TempFolder;

constexpr char kCantReach[] =
    "Can't reach the pack store. Check the internet connection.";
constexpr char kInterrupted[] =
    "The download was interrupted. Check the internet connection.";
constexpr char kDamaged[] =
    "The downloaded pack is damaged (its checksum does not match). Try "
    "again.";
constexpr char kOtherSize[] =
    "The store sent a file of another size than its catalog gives: it was not "
    "downloaded.";

// The folder that store_servers.sh shares with these tests (Wine maps the
// Unix root to Z:).
fs::path store_dir() {
  return path_from_utf8(std::string("Z:") + KV_BINARY_DIR + "/win32-store");
}

std::string server_base(const char* name) {
  std::string base =
      testing::read_file(store_dir() / (std::string(name) + ".base"))
          .value_or("");
  while (!base.empty() && (base.back() == '\n' || base.back() == '\r'))
    base.pop_back();
  EXPECT_FALSE(base.empty()) << "store_servers.sh did not start " << name;
  return base;
}

// A port of 127.0.0.1 on which nothing listens.
int closed_port() {
  WSADATA wsa;
  EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int length = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length);
  closesocket(s);
  return ntohs(addr.sin_port);
}

std::string hex_sha256(std::string_view bytes) {
  const Sha256Digest digest = sha256_of(bytes);
  return hex_lower(digest);
}

// The program's client with a short wait for data, so that stalls end
// quickly.
HttpAgent test_agent() {
  HttpAgent agent = http_agent();
  agent.read_timeout = std::chrono::milliseconds(500);
  return agent;
}

class StoreTest : public ::testing::Test {
 protected:
  StoreTest()
      : local_("LOCALAPPDATA", dir_.path() / "Local"),
        appdata_("APPDATA", dir_.path() / "Roaming"),
        id_("win-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(next_number())) {
    // A real pack file in the store's folder, with a preset large enough
    // to come in several reads.
    const fs::path file = store_dir() / "root" / (id_ + ".kvpack");
    testing::write_zip(
        file, {{"pack.json", "{\"id\":\"" + id_ +
                                 "\",\"name\":\"Ärger's Pack\",\"version\":"
                                 "\"2.0\"}"},
               {"presets/Looks/a.json", std::string(300 * 1024, 'a')}});
    bytes_ = testing::read_file(file).value_or("");
    file_ = file;
  }
  ~StoreTest() override {
    std::error_code ignored;
    fs::remove(file_, ignored);
  }
  static int next_number() {
    static std::atomic<int> n{0};
    return ++n;
  }
  std::string url(const std::string& prefix = "") const {
    return server_base("plain") + prefix + "/files/" + id_ + ".kvpack";
  }
  CatalogDownload download(const std::string& prefix = "") const {
    return CatalogDownload{url(prefix), hex_sha256(bytes_), bytes_.size()};
  }
  Result<fs::path> fetch(const CatalogDownload& d) {
    PackProgress progress(app_, "store:" + id_, ProgressPhase::kDownload);
    return download_store_pack(progress, id_, d, test_agent());
  }
  std::vector<std::string> downloads() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e :
         fs::directory_iterator(dir_.path() / "Local/Kestrova/downloads", ec))
      names.push_back(path_to_utf8(e.path().filename()));
    return names;
  }

  TempFolder dir_;
  ScopedEnv local_, appdata_;
  std::string id_;
  std::string bytes_;
  fs::path file_;
  std::shared_ptr<CountingApp> app_ = std::make_shared<CountingApp>();
};

TEST_F(StoreTest, CatalogListsThePackWithItsChecksum) {
  ScopedEnv base("KV_API_BASE", server_base("plain") + "/api/v1");
  Result<Catalog> catalog = store_catalog(test_agent());
  ASSERT_TRUE(catalog) << catalog.error();
  const CatalogPack* pack = nullptr;
  for (const CatalogPack& p : catalog->packs)
    if (p.id == id_) pack = &p;
  ASSERT_NE(pack, nullptr);
  EXPECT_EQ(pack->name, "Ärger's Pack");
  EXPECT_EQ(pack->version, "2.0");
  ASSERT_TRUE(pack->download.has_value());
  EXPECT_EQ(pack->download->sha256, hex_sha256(bytes_));
  EXPECT_EQ(pack->download->url, url());
}

// A variable whose value is not Unicode (a lone surrogate) counts as unset.
TEST_F(StoreTest, CatalogAddressThatIsNotUnicodeIsPassedOver) {
  ScopedEnv base("KV_API_BASE", server_base("plain") + "/api/v1");
  const wchar_t lone[] = {L'h', static_cast<wchar_t>(0xD83D), L'x', 0};
  ASSERT_TRUE(SetEnvironmentVariableW(L"KV_CATALOG_URL", lone));
  Result<Catalog> catalog = store_catalog(test_agent());
  SetEnvironmentVariableW(L"KV_CATALOG_URL", nullptr);
  ASSERT_TRUE(catalog) << catalog.error();
}

TEST_F(StoreTest, DownloadIsCheckedAndInstalled) {
  Result<InstallResult> installed =
      install_store_pack(app_, id_, download(), "store:" + id_, test_agent());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->pack.id, id_);
  EXPECT_EQ(installed->pack.name, "Ärger's Pack");
  EXPECT_EQ(installed->pack.presets, 1u);
  EXPECT_GT(app_->events.load(), 0);
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "Local/Kestrova/packs" /
                                  path_from_utf8(id_) / "pack.json"));
  EXPECT_TRUE(downloads().empty());
}

// A working file that a process ending midway left under its own name is
// cleared by the next download of that pack; other names stay.
TEST_F(StoreTest, AWorkingFileLeftUnderItsOwnNameIsCleared) {
  const fs::path folder = dir_.path() / "Local/Kestrova/downloads";
  fs::create_directories(folder);
  const std::string left = id_ + ".part.41-1700000000000000000.new";
  const std::string other = "other.part.41-1700000000000000000.new";
  std::ofstream(folder / path_from_utf8(left)) << "made, never moved";
  std::ofstream(folder / other) << "another pack's";
  Result<InstallResult> installed =
      install_store_pack(app_, id_, download(), "store:" + id_, test_agent());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(downloads(), std::vector<std::string>{other});
}

TEST_F(StoreTest, WrongChecksumIsDamaged) {
  CatalogDownload d = download();
  d.sha256 = std::string(64, '0');
  Result<fs::path> got = fetch(d);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), kDamaged);
  EXPECT_TRUE(downloads().empty());
}

// The failures of the transport, each with the message of its kind and no
// working file left behind.
struct FaultCase {
  const char* prefix;
  const char* message;
};

class StoreFaultTest : public StoreTest,
                       public ::testing::WithParamInterface<FaultCase> {};

TEST_P(StoreFaultTest, EndsWithItsMessage) {
  Result<fs::path> got = fetch(download(GetParam().prefix));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), GetParam().message);
  EXPECT_TRUE(downloads().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StoreFaultTest,
    ::testing::Values(
        // Silent before the head, and silent in the middle of the body.
        FaultCase{"/stall", kInterrupted},
        FaultCase{"/stall-after/1000", kInterrupted},
        // Closed before the announced length.
        FaultCase{"/truncate/5000", kInterrupted},
        // No length: the connection's end is the body's end, and the
        // checksum decides.
        FaultCase{"/no-length/truncate/5000", kDamaged},
        // A head that is never whole: its lines, or interim heads, come
        // without end (the server gives up only after a minute).
        FaultCase{"/slow-head/100/forever", kInterrupted},
        FaultCase{"/continues/100/forever", kInterrupted},
        FaultCase{"/status/404", "The download failed (404)."},
        FaultCase{"/status/403",
                  "The store did not allow this download (is the pack in "
                  "your account?)"},
        FaultCase{"/redirect/5", kInterrupted}));

TEST_F(StoreTest, FourRedirectsAreFollowed) {
  Result<fs::path> got = fetch(download("/redirect/4"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(testing::read_file(*got).value_or(""), bytes_);
}

TEST_F(StoreTest, RefusedPortIsUnreachable) {
  const std::string base = "http://127.0.0.1:" + std::to_string(closed_port());
  ScopedEnv api("KV_API_BASE", base + "/api/v1");
  Result<Catalog> catalog = store_catalog(test_agent());
  ASSERT_FALSE(catalog);
  EXPECT_EQ(catalog.error(), kCantReach);

  CatalogDownload d = download();
  d.url = base + "/files/" + id_ + ".kvpack";
  Result<fs::path> got = fetch(d);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), kInterrupted);
}

// Over https, only a certificate that chains to the agent's roots counts:
// the program's own roots (the Mozilla set) don't hold the test one. The
// certificate names "localhost", since Schannel matches host names only.
TEST_F(StoreTest, OnlyTheAgentsRootsAreTrusted) {
  std::string tls = server_base("tls");
  const std::string port = tls.substr(tls.rfind(':') + 1);
  ScopedEnv api("KV_API_BASE", "https://localhost:" + port + "/api/v1");
  const std::string cert =
      testing::read_file(path_from_utf8(std::string("Z:") + KV_SOURCE_DIR +
                                        "/native/tests/store/data/"
                                        "localhost_cert.pem"))
          .value_or("");
  ASSERT_FALSE(cert.empty());

  HttpAgent trusting = test_agent();
  trusting.roots = cert;
  Result<Catalog> catalog = store_catalog(trusting);
  ASSERT_TRUE(catalog) << catalog.error();

  Result<Catalog> refused = store_catalog(test_agent());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kCantReach);
}

// A redirect to an address that may not be used is told as such, for the
// download and for the catalog alike, and nothing is written.
TEST_F(StoreTest, RefusedRedirectsSaySo) {
  Result<fs::path> got =
      fetch(download("/redirect-to/file%3A%2F%2F%2Fetc%2Fpasswd"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "The store sent the download to an address it may not use.");
  EXPECT_TRUE(downloads().empty());

  ScopedEnv url(
      "KV_CATALOG_URL",
      server_base("plain") +
          "/redirect/2/redirect-to/ftp%3A%2F%2F127.0.0.1%2Fc/catalog");
  Result<Catalog> catalog = store_catalog(test_agent());
  ASSERT_FALSE(catalog);
  EXPECT_EQ(catalog.error(),
            "The pack store sent the catalog request to an address it may not "
            "use.");
}

// A Content-Length that is not the catalog's size (a terabyte for 1,000
// bytes, then data without end) ends the download before anything is
// written.
TEST_F(StoreTest, SizesThatDisagreeEndBeforeWriting) {
  CatalogDownload d = download("/endless/x/length/1000000000000");
  d.size = 1000;
  Result<fs::path> got = fetch(d);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), kOtherSize);
  EXPECT_TRUE(downloads().empty());
  EXPECT_EQ(app_->events.load(), 0);
}

// A catalog whose head never ends is no answer once the read time-out has
// passed since the request, and one whose head is slow but whole in time
// is read.
TEST_F(StoreTest, CatalogHeadMustBeWholeWithinTheReadTimeout) {
  {
    ScopedEnv url("KV_CATALOG_URL",
                  server_base("plain") + "/slow-head/100/forever/catalog");
    Result<Catalog> catalog = store_catalog(test_agent());
    ASSERT_FALSE(catalog);
    EXPECT_EQ(catalog.error(), kCantReach);
  }
  ScopedEnv url("KV_CATALOG_URL", server_base("plain") +
                                      "/continues/50/2/slow-head/50/2/catalog");
  Result<Catalog> catalog = store_catalog(test_agent());
  ASSERT_TRUE(catalog) << catalog.error();
}

// True when `path` is a link to a folder (Wine lists such a Unix link as a
// reparse point; a link to a file it shows as the file itself).
bool is_folder_link(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Links at the working file's and the final file's names (laid by
// store_servers.sh) are replaced, never written through.
TEST(StoreLinkTrap, LinksInTheDownloadsFolderAreNeverFollowed) {
  const fs::path trap = store_dir() / "link-trap";
  const fs::path downloads = trap / "Local/Kestrova/downloads";
  // Both names read as the target until the download replaces them.
  for (const char* name : {"trap.part", "trap.kvpack"})
    ASSERT_EQ(testing::read_file(downloads / name).value_or(""), "precious")
        << name << ": laid by store_servers.sh start";
  ScopedEnv local("LOCALAPPDATA", trap / "Local");
  const fs::path file = store_dir() / "root" / "trap.kvpack";
  testing::write_zip(file, {{"pack.json", "{\"id\":\"trap\"}"},
                            {"presets/a.json", std::string(100000, 'a')}});
  const std::string bytes = testing::read_file(file).value_or("");
  const CatalogDownload d{server_base("plain") + "/files/trap.kvpack",
                          hex_sha256(bytes), bytes.size()};
  auto app = std::make_shared<CountingApp>();
  PackProgress progress(app, "store:trap", ProgressPhase::kDownload);
  Result<fs::path> got = download_store_pack(progress, "trap", d, test_agent());
  std::error_code ignored;
  fs::remove(file, ignored);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(testing::read_file(trap / "target").value_or(""), "precious");
  EXPECT_EQ(testing::read_file(*got).value_or(""), bytes);
  EXPECT_FALSE(fs::exists(downloads / "trap.part"));
}

// A link in the downloads folder's place is refused, not entered.
TEST(StoreLinkTrap, ALinkInPlaceOfTheDownloadsFolderIsRefused) {
  const fs::path trap = store_dir() / "link-trap-folder";
  ASSERT_TRUE(is_folder_link(trap / "Local/Kestrova/downloads"))
      << "laid by store_servers.sh start";
  ScopedEnv local("LOCALAPPDATA", trap / "Local");
  auto app = std::make_shared<CountingApp>();
  PackProgress progress(app, "store:trap", ProgressPhase::kDownload);
  const CatalogDownload d{server_base("plain") + "/files/trap.kvpack",
                          std::string(64, 'a'), 10};
  Result<fs::path> got = download_store_pack(progress, "trap", d, test_agent());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), link_refusal(downloads_dir()));
  EXPECT_TRUE(fs::is_empty(trap / "outside"));
}

// The command as the page calls it, through kestrova-invoke.exe.
TEST_F(StoreTest, InvokeInstallsAStorePack) {
  const CatalogDownload d = download();
  testing::RunOutput run = testing::run_invoke(
      {"install_store_pack",
       "{\"id\":" + testing::json_string(id_) + ",\"download\":{\"url\":" +
           testing::json_string(d.url) + ",\"sha256\":\"" + d.sha256 +
           "\",\"size\":" + std::to_string(d.size) +
           "},\"key\":\"store:" + id_ + "\"}"});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("\"replaced\":null"), std::string::npos) << run.out;
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "Local/Kestrova/packs" /
                                  path_from_utf8(id_) / "pack.json"));
}

}  // namespace
}  // namespace kv
