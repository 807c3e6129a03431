// install_store_pack against the test store server on 127.0.0.1: every
// check, status, fault and message, the files it leaves, and its events.
#include "store/store_download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "core/json_reader.h"
#include "packs/pack_commands.h"
#include "packs/pack_lock.h"
#include "store/store_commands.h"
#include "store_fixtures.h"
#include "testing/recording_app.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::RecordingApp;
using testing::ScopedEnv;
using ::testing::StartsWith;
using testing::StoreServer;
using testing::TempDir;

constexpr char kInterrupted[] =
    "The download was interrupted. Check the internet connection.";
constexpr char kDamaged[] =
    "The downloaded pack is damaged (its checksum does not match). Try again.";
constexpr char kRefusedRedirect[] =
    "The store sent the download to an address it may not use.";
constexpr char kOtherSize[] =
    "The store sent a file of another size than its catalog gives: it was not "
    "downloaded.";

HttpAgent test_agent() {
  HttpAgent agent = http_agent();
  agent.read_timeout = std::chrono::milliseconds(400);
  return agent;
}

struct Progress {
  std::string key, phase;
  uint64_t done = 0, total = 0;
};

Progress progress_of(const std::string& payload) {
  Result<JsonValue> v = parse_json(payload);
  EXPECT_TRUE(v.has_value()) << payload;
  Progress p;
  p.key = v->find("key")->as_string();
  p.phase = v->find("phase")->as_string();
  p.done = std::stoull(v->find("done")->number_text());
  p.total = std::stoull(v->find("total")->number_text());
  return p;
}

std::string random_bytes(size_t n) {
  std::mt19937_64 gen(42);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest() {
    fs::create_directories(root_);
    pack_ = root_ / "fades.kvpack";
    testing::write_pack(pack_, "fades", "2.0");
    sha_ = testing::sha256_file(pack_);
    size_ = fs::file_size(pack_);
  }

  CatalogDownload download_of(const std::string& path) const {
    return {server_->base() + path, sha_, size_};
  }

  Result<InstallResult> install(const std::string& id,
                                const CatalogDownload& d) {
    return install_store_pack(app_, id, d, "store:" + id, test_agent());
  }

  std::vector<Progress> progress() const {
    std::vector<Progress> out;
    for (const std::string& p : app_->payloads("pack-progress"))
      out.push_back(progress_of(p));
    return out;
  }

  // Every file left in the downloads folder.
  std::vector<std::string> downloads() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(downloads_dir(), ec))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  void start_server(std::vector<std::string> switches = {}) {
    server_.emplace(root_, std::move(switches));
  }

  TempDir dir_;
  ScopedEnv local_{"LOCALAPPDATA", (dir_.path() / "local").c_str()};
  fs::path kestrova_ = dir_.path() / "local" / "Kestrova";
  fs::path root_ = dir_.path() / "store";
  fs::path pack_;
  std::string sha_;
  uint64_t size_ = 0;
  std::optional<StoreServer> server_;
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
};

TEST_F(DownloadTest, DownloadsVerifiesAndInstalls) {
  start_server();
  CatalogDownload d = download_of("/files/fades.kvpack");
  // The checksum may come in capitals with blanks around it.
  std::string upper = sha_;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  d.sha256 = " \t" + upper + "\n";
  Result<InstallResult> r = install("fades", d);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->pack.id, "fades");
  EXPECT_EQ(r->pack.version, "2.0");
  EXPECT_FALSE(r->replaced.has_value());
  EXPECT_TRUE(fs::is_regular_file(kestrova_ / "packs/fades/pack.json"));
  EXPECT_TRUE(downloads().empty());

  // "download" events, then "install" events, all under the page's key;
  // the download ends with done equal to total, which never falls below it.
  std::vector<Progress> events = progress();
  ASSERT_FALSE(events.empty());
  size_t i = 0;
  for (; i < events.size() && events[i].phase == "download"; ++i) {
    EXPECT_GE(events[i].total, events[i].done);
    EXPECT_EQ(events[i].total, size_);
  }
  ASSERT_GT(i, 0u);
  EXPECT_EQ(events[i - 1].done, size_);
  ASSERT_LT(i, events.size());
  for (; i < events.size(); ++i) EXPECT_EQ(events[i].phase, "install");
  for (const Progress& p : events) EXPECT_EQ(p.key, "store:fades");

  // The request carried only the client's own headers.
  std::vector<JsonValue> requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  for (const JsonValue& h : requests[0].find("headers")->items()) {
    std::string name = h.items()[0].as_string();
    EXPECT_TRUE(name == "Host" || name == "User-Agent" || name == "Accept")
        << name;
    if (name == "User-Agent")
      EXPECT_EQ(h.items()[1].as_string(), "KestrovaManager/0.1.0");
  }
}

TEST_F(DownloadTest, ReinstallReportsTheReplacedVersion) {
  start_server();
  ASSERT_TRUE(install("fades", download_of("/files/fades.kvpack")).has_value());
  Result<InstallResult> again =
      install("fades", download_of("/files/fades.kvpack"));
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->replaced, "2.0");
}

struct EarlyCase {
  const char* what;
  std::string id;
  std::string url;  // "BASE" is replaced by the server's address
  std::string sha256;
  std::string message;
};

class EarlyChecks : public DownloadTest,
                    public ::testing::WithParamInterface<EarlyCase> {};

// These fail before anything touches the disk or the network.
TEST_P(EarlyChecks, TouchNothing) {
  start_server();
  EarlyCase c = GetParam();
  if (c.url.starts_with("BASE")) c.url.replace(0, 4, server_->base());
  if (c.sha256 == "GOOD") c.sha256 = sha_;
  Result<InstallResult> r = install(c.id, {c.url, c.sha256, size_});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), c.message) << c.what;
  EXPECT_FALSE(fs::exists(kestrova_)) << c.what;
  EXPECT_TRUE(server_->requests().empty()) << c.what;
  EXPECT_TRUE(app_->events().empty()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Download, EarlyChecks,
    ::testing::Values(
        EarlyCase{"id with a space", "a b", "BASE/files/fades.kvpack", "GOOD",
                  "\"a b\" is not a pack id"},
        EarlyCase{"id that climbs", "..", "BASE/files/fades.kvpack", "GOOD",
                  "\"..\" is not a pack id"},
        EarlyCase{"empty id", "", "BASE/files/fades.kvpack", "GOOD",
                  "\"\" is not a pack id"},
        EarlyCase{"plain http elsewhere", "fades",
                  "http://127.0.0.2:9/files/fades.kvpack", "GOOD",
                  "The pack's download address must use https"},
        EarlyCase{"a file address", "fades", "file:///etc/passwd", "GOOD",
                  "The pack's download address must use https"},
        EarlyCase{"empty checksum", "fades", "BASE/files/fades.kvpack", "",
                  "The store gave no checksum for this pack"},
        EarlyCase{"63 characters", "fades", "BASE/files/fades.kvpack",
                  std::string(63, 'a'),
                  "The store gave no checksum for this pack"},
        EarlyCase{"65 characters", "fades", "BASE/files/fades.kvpack",
                  std::string(65, 'a'),
                  "The store gave no checksum for this pack"},
        EarlyCase{"blanks only", "fades", "BASE/files/fades.kvpack",
                  std::string(64, ' '),
                  "The store gave no checksum for this pack"}));

struct FaultCase {
  const char* what;
  std::string path;
  std::vector<std::string> switches;
  std::string message;
};

class DownloadFaults : public DownloadTest,
                       public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DownloadFaults, EndInTheirMessageAndLeaveNoFile) {
  const FaultCase& c = GetParam();
  start_server(c.switches);
  Result<InstallResult> r = install("fades", download_of(c.path));
  ASSERT_FALSE(r.has_value()) << c.what;
  EXPECT_EQ(r.error(), c.message) << c.what;
  EXPECT_TRUE(fs::is_directory(downloads_dir())) << c.what;
  EXPECT_TRUE(downloads().empty()) << c.what;
  EXPECT_FALSE(fs::exists(kestrova_ / "packs" / "fades")) << c.what;
  for (const Progress& p : progress()) EXPECT_EQ(p.phase, "download");
}

INSTANTIATE_TEST_SUITE_P(
    Download, DownloadFaults,
    ::testing::Values(
        FaultCase{"401",
                  "/status/401/files/fades.kvpack",
                  {},
                  "The store did not allow this download (is the pack in "
                  "your account?)"},
        FaultCase{"403",
                  "/status/403/files/fades.kvpack",
                  {},
                  "The store did not allow this download (is the pack in "
                  "your account?)"},
        FaultCase{"404",
                  "/status/404/files/fades.kvpack",
                  {},
                  "The download failed (404)."},
        FaultCase{"500 by switch",
                  "/files/fades.kvpack",
                  {"--download-status", "500"},
                  "The download failed (500)."},
        FaultCase{"missing file",
                  "/files/other.kvpack",
                  {},
                  "The download failed (404)."},
        FaultCase{"silent before the head",
                  "/stall/files/fades.kvpack",
                  {},
                  kInterrupted},
        FaultCase{"silent in the middle",
                  "/stall-after/100/files/fades.kvpack",
                  {},
                  kInterrupted},
        FaultCase{"closed before the announced length",
                  "/truncate/100/files/fades.kvpack",
                  {},
                  kInterrupted},
        FaultCase{"truncated by switch",
                  "/files/fades.kvpack",
                  {"--truncate", "10"},
                  kInterrupted},
        FaultCase{"a fifth redirect",
                  "/redirect/5/files/fades.kvpack",
                  {},
                  kInterrupted},
        FaultCase{"a redirect loop",
                  "/files/fades.kvpack",
                  {"--redirect-loop"},
                  kInterrupted},
        FaultCase{"a redirect to plain http elsewhere",
                  "/redirect-to/http%3A%2F%2F127.0.0.2%3A9%2Fx/files/x",
                  {},
                  kRefusedRedirect},
        FaultCase{"a redirect to a file: address",
                  "/redirect-to/file%3A%2F%2F%2Fetc%2Fpasswd/files/x",
                  {},
                  kRefusedRedirect},
        FaultCase{"a redirect to an ftp: address",
                  "/redirect/2/redirect-to/"
                  "ftp%3A%2F%2F127.0.0.1%2Ffades.kvpack/files/x",
                  {},
                  kRefusedRedirect}));

TEST_F(DownloadTest, UnreachableStore) {
  start_server();
  CatalogDownload d = download_of("/files/fades.kvpack");
  d.url = "http://127.0.0.1:" + std::to_string(testing::closed_port()) +
          "/files/fades.kvpack";
  Result<InstallResult> r = install("fades", d);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), kInterrupted);
  EXPECT_TRUE(downloads().empty());
}

TEST_F(DownloadTest, WrongChecksumRemovesTheWorkingFile) {
  start_server();
  CatalogDownload d = download_of("/files/fades.kvpack");
  for (const std::string& sha : {std::string(64, 'z'), std::string(64, '0')}) {
    d.sha256 = sha;
    Result<InstallResult> r = install("fades", d);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), kDamaged);
    EXPECT_TRUE(downloads().empty());
  }
  EXPECT_EQ(server_->requests().size(), 2u);
}

TEST_F(DownloadTest, FourRedirectsAreFollowed) {
  start_server();
  Result<InstallResult> r =
      install("fades", download_of("/redirect/4/files/fades.kvpack"));
  ASSERT_TRUE(r.has_value()) << r.error();
}

TEST_F(DownloadTest, WithoutLengthOrSizeEveryEventIsComplete) {
  fs::path big = root_ / "big.kvpack";
  testing::write_zip(big, {{"pack.json", R"({"id":"big"})"},
                           {"presets/a.json", random_bytes(3 << 20)}});
  start_server({"--slow", "2"});
  CatalogDownload d{server_->base() + "/no-length/files/big.kvpack",
                    testing::sha256_file(big), 0};
  Result<InstallResult> r = install("big", d);
  ASSERT_TRUE(r.has_value()) << r.error();
  uint64_t last = 0;
  for (const Progress& p : progress()) {
    if (p.phase != "download") break;
    EXPECT_EQ(p.done, p.total);
    EXPECT_GT(p.done, last);
    last = p.done;
  }
  EXPECT_EQ(last, fs::file_size(big));
}

// What holds an overlong download: the Content-Length (N) alone, the
// catalog's size, or a Content-Length that differs from the catalog's size,
// which lets nothing be written at all.
enum class Bound { kContentLength, kCatalogSize, kSizesDisagree };

struct OverlongCase {
  const char* what;
  std::string path;  // "N" stands for the file's size
  // The catalog's size for a file of the given size.
  std::function<uint64_t(uint64_t)> catalog_size;
  Bound bound;
};

class OverlongBodies : public DownloadTest,
                       public ::testing::WithParamInterface<OverlongCase> {};

// More bytes than the catalog's size allows end the download before any of
// the excess is written, however long the body would go on, saying that
// the store's file is not the catalog's; two sizes that disagree end it so
// before any byte is written. Where only a Content-Length gives the size,
// a body beyond it breaks the transfer's own framing: damaged.
TEST_P(OverlongBodies, EndBeforeTheExcessIsWritten) {
  const OverlongCase& c = GetParam();
  start_server();
  std::string path = c.path;
  if (size_t at = path.find('N'); at != std::string::npos)
    path.replace(at, 1, std::to_string(size_));
  CatalogDownload d = download_of(path);
  d.size = c.catalog_size(size_);
  const uint64_t allowed = c.bound == Bound::kContentLength ? size_ : d.size;
  Result<InstallResult> r = install("fades", d);
  ASSERT_FALSE(r.has_value()) << c.what;
  EXPECT_EQ(r.error(), c.bound == Bound::kContentLength ? kDamaged : kOtherSize)
      << c.what;
  EXPECT_TRUE(downloads().empty()) << c.what;
  EXPECT_FALSE(fs::exists(kestrova_ / "packs" / "fades")) << c.what;
  if (c.bound == Bound::kSizesDisagree) {
    EXPECT_TRUE(app_->events().empty()) << c.what;
  }
  for (const Progress& p : progress()) {
    EXPECT_EQ(p.phase, "download") << c.what;
    EXPECT_LE(p.done, allowed) << c.what;
    EXPECT_EQ(p.total, allowed) << c.what;
  }
}

uint64_t same(uint64_t n) { return n; }

INSTANTIATE_TEST_SUITE_P(
    Download, OverlongBodies,
    ::testing::Values(
        OverlongCase{"an endless chunked body beyond the catalog size",
                     "/endless/0/files/fades.kvpack", same,
                     Bound::kCatalogSize},
        OverlongCase{"an endless chunked body beyond its Content-Length",
                     "/endless/0/length/N/files/fades.kvpack",
                     [](uint64_t) -> uint64_t { return 0; },
                     Bound::kContentLength},
        OverlongCase{"a whole file one byte over the catalog size",
                     "/no-length/files/fades.kvpack",
                     [](uint64_t n) { return n - 1; }, Bound::kCatalogSize},
        OverlongCase{"a whole file far over the catalog size",
                     "/no-length/files/fades.kvpack",
                     [](uint64_t) -> uint64_t { return 10; },
                     Bound::kCatalogSize},
        OverlongCase{"a terabyte announced for a catalog size of 1,000, then "
                     "endless data",
                     "/endless/x/length/1000000000000/files/fades.kvpack",
                     [](uint64_t) -> uint64_t { return 1000; },
                     Bound::kSizesDisagree},
        OverlongCase{"the whole file, announced, for a larger catalog size",
                     "/length/N/files/fades.kvpack",
                     [](uint64_t n) { return n * 4; }, Bound::kSizesDisagree},
        OverlongCase{"a Content-Length of 0 for a catalog size",
                     "/length/0/files/fades.kvpack", same,
                     Bound::kSizesDisagree}));

// With neither a Content-Length nor a catalog size, the ceiling stops the
// download, and nothing beyond it is written; a size announced above the
// ceiling is refused before anything is written.
TEST_F(DownloadTest, TheCeilingHoldsWhereNoSizeIsKnown) {
  constexpr uint64_t kCeiling = 1 << 20;
  const std::string too_large =
      "The download is larger than 1 MiB, more than any pack may be.";
  start_server();
  DownloadBounds bounds;
  bounds.max_bytes = kCeiling;
  auto run = [&](const std::string& path, uint64_t catalog_size) {
    app_ = std::make_shared<RecordingApp>();
    CatalogDownload d = download_of(path);
    d.size = catalog_size;
    return install_store_pack(app_, "fades", d, "store:fades", test_agent(),
                              bounds);
  };

  Result<InstallResult> endless = run("/endless/x/files/fades.kvpack", 0);
  ASSERT_FALSE(endless.has_value());
  EXPECT_EQ(endless.error(), too_large);
  EXPECT_TRUE(downloads().empty());
  ASSERT_FALSE(progress().empty());
  for (const Progress& p : progress()) EXPECT_LE(p.done, kCeiling);

  struct Case {
    const char* what;
    std::string path;
    uint64_t catalog_size;
  } announced[] = {
      {"a Content-Length above it",
       "/endless/x/length/" + std::to_string(kCeiling + 1) +
           "/files/fades.kvpack",
       0},
      {"a catalog size above it", "/endless/x/files/fades.kvpack",
       kCeiling + 1},
  };
  for (const Case& c : announced) {
    Result<InstallResult> r = run(c.path, c.catalog_size);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), too_large) << c.what;
    EXPECT_TRUE(app_->events().empty()) << c.what;
    EXPECT_TRUE(downloads().empty()) << c.what;
  }

  // The whole file, below the ceiling, still comes.
  Result<InstallResult> whole = run("/no-length/files/fades.kvpack", 0);
  ASSERT_TRUE(whole.has_value()) << whole.error();
}

// The floor of a test: 1 KiB/s over half a second.
constexpr DownloadBounds kQuickFloor{{1024, std::chrono::milliseconds(500)}};

TEST_F(DownloadTest, ADripBelowTheSpeedFloorIsInterrupted) {
  // One byte every 50 ms: each read returns well within the read time-out,
  // and the whole file would take many seconds.
  start_server();
  Result<InstallResult> r = install_store_pack(
      app_, "fades", download_of("/drip/50/files/fades.kvpack"), "store:fades",
      test_agent(), kQuickFloor);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), kInterrupted);
  EXPECT_TRUE(downloads().empty());
  EXPECT_FALSE(fs::exists(kestrova_ / "packs" / "fades"));
}

TEST_F(DownloadTest, ASlowDownloadAboveTheSpeedFloorCompletes) {
  fs::path big = root_ / "big.kvpack";
  testing::write_zip(big, {{"pack.json", R"({"id":"big"})"},
                           {"presets/a.json", random_bytes(1 << 20)}});
  start_server({"--slow", "15"});
  CatalogDownload d{server_->base() + "/files/big.kvpack",
                    testing::sha256_file(big), fs::file_size(big)};
  Result<InstallResult> r = install_store_pack(app_, "big", d, "store:big",
                                               test_agent(), kQuickFloor);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->pack.id, "big");
}

// A head that is never whole (its lines, or interim heads, trickling in
// without end) ends an update's download as interrupted once the read
// time-out has passed since the request, and the pack id is free again: a
// deletion of the installed pack, which waits for the download, then
// runs. The server would go on for a minute.
TEST_F(DownloadTest, AHeadThatNeverEndsFreesThePackId) {
  start_server();
  for (const char* path : {"/slow-head/200/forever/files/fades.kvpack",
                           "/continues/200/forever/files/fades.kvpack"}) {
    ASSERT_TRUE(install("fades", download_of("/files/fades.kvpack")));
    const size_t requests_before = server_->requests().size();
    HttpAgent agent = http_agent();
    agent.read_timeout = std::chrono::seconds(1);
    const auto start = std::chrono::steady_clock::now();
    std::optional<Result<InstallResult>> download;
    std::thread job([&] {
      download = install_store_pack(app_, "fades", download_of(path),
                                    "store:fades", agent);
    });
    // Once the request has reached the server, the download holds the id.
    while (server_->requests().size() == requests_before &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Result<std::optional<PackIdLock>> held = try_lock_pack_id("fades");
    ASSERT_TRUE(held.has_value()) << held.error();
    EXPECT_FALSE(held->has_value()) << path;

    Result<void> deleted = delete_pack("fades");
    const auto took = std::chrono::steady_clock::now() - start;
    job.join();
    EXPECT_TRUE(deleted.has_value()) << path << ": " << deleted.error();
    EXPECT_FALSE(fs::exists(kestrova_ / "packs" / "fades")) << path;
    EXPECT_LT(took, std::chrono::seconds(15)) << path;
    ASSERT_TRUE(download.has_value());
    ASSERT_FALSE(download->has_value()) << path;
    EXPECT_EQ(download->error(), kInterrupted) << path;
    EXPECT_TRUE(downloads().empty()) << path;
    Result<std::optional<PackIdLock>> free = try_lock_pack_id("fades");
    ASSERT_TRUE(free.has_value()) << free.error();
    EXPECT_TRUE(free->has_value()) << path;
  }
}

// A head within the read time-out is taken, on every redirect's hop: each
// request has that time for its own head.
TEST_F(DownloadTest, ASlowHeadWithinTheReadTimeoutIsTaken) {
  start_server();
  HttpAgent agent = http_agent();
  agent.read_timeout = std::chrono::seconds(2);
  for (const char* path :
       {"/slow-head/250/4/files/fades.kvpack",
        "/redirect/2/slow-head/250/4/continues/100/2/files/fades.kvpack"}) {
    Result<InstallResult> r = install_store_pack(
        app_, "fades", download_of(path), "store:fades", agent);
    ASSERT_TRUE(r.has_value()) << path << ": " << r.error();
  }
}

// The speed floor's first window opens with the request: a head that takes
// most of it, then a drip that would keep up with the floor on its own,
// ends as interrupted; the same head, then the body at full speed, makes
// the window.
TEST_F(DownloadTest, TheSpeedFloorCountsFromTheRequest) {
  fs::path slow = root_ / "slow.kvpack";
  testing::write_zip(slow, {{"pack.json", R"({"id":"slow"})"},
                            {"presets/a.json", random_bytes(4096)}});
  start_server();
  HttpAgent agent = http_agent();
  agent.read_timeout = std::chrono::seconds(4);
  // 200 bytes a second over 3 s: the head takes 2 s of it, and a byte
  // every 2 ms (at most 500 a second) can't bring 600 bytes in the second
  // left, though it is more than twice as fast as the floor.
  const DownloadBounds bounds{{200, std::chrono::seconds(3)}};
  struct Case {
    const char* path;
    bool completes;
  } cases[] = {{"/slow-head/400/5/drip/2/files/slow.kvpack", false},
               {"/slow-head/400/5/files/slow.kvpack", true}};
  for (const Case& c : cases) {
    CatalogDownload d{server_->base() + c.path, testing::sha256_file(slow),
                      fs::file_size(slow)};
    Result<InstallResult> r =
        install_store_pack(app_, "slow", d, "store:slow", agent, bounds);
    ASSERT_EQ(r.has_value(), c.completes)
        << c.path << ": " << (r ? "installed" : r.error());
    if (!c.completes) {
      EXPECT_EQ(r.error(), kInterrupted) << c.path;
    }
    EXPECT_TRUE(downloads().empty()) << c.path;
  }
}

struct LengthCase {
  std::string header;  // as sent, percent-escaped for the path
  bool from_header;    // else the catalog's size is the total
};

class ContentLengthCases : public DownloadTest,
                           public ::testing::WithParamInterface<LengthCase> {};

// The Content-Length gives the total when it is a plain number; anything
// else falls back to the catalog's size, and the body still arrives whole.
// The server sends slowly, so that reports pass the 50 ms throttle.
TEST_P(ContentLengthCases, DecideTheTotal) {
  fs::path big = root_ / "big.kvpack";
  testing::write_zip(big, {{"pack.json", R"({"id":"big"})"},
                           {"presets/a.json", random_bytes(1 << 20)}});
  const uint64_t file_size = fs::file_size(big);
  start_server({"--slow", "15"});
  std::string header = GetParam().header;
  size_t at = header.find("N");
  if (at != std::string::npos) header.replace(at, 1, std::to_string(file_size));
  // A Content-Length that is a number counts alone (a catalog size beside
  // it would have to be the same); otherwise the catalog's size is the
  // total, here larger than the file.
  CatalogDownload d{server_->base() + "/length/" + header + "/files/big.kvpack",
                    testing::sha256_file(big),
                    GetParam().from_header ? 0u : 4u << 20};
  Result<InstallResult> r = install("big", d);
  ASSERT_TRUE(r.has_value()) << header << ": " << r.error();
  std::vector<Progress> events = progress();
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events[0].phase, "download");
  for (const Progress& p : events) {
    if (p.phase != "download") break;
    EXPECT_EQ(p.total, GetParam().from_header ? file_size : d.size) << header;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Download, ContentLengthCases,
    ::testing::Values(LengthCase{"N", true}, LengthCase{"%2BN", true},
                      LengthCase{"1%2C0N", false}, LengthCase{"-N", false},
                      LengthCase{"%2B", false}, LengthCase{"N.0", false},
                      LengthCase{"99999999999999999999", false},
                      LengthCase{"0xN", false}));

TEST_F(DownloadTest, LeftoverFilesOfAnEarlierRunAreReplaced) {
  start_server();
  fs::create_directories(downloads_dir());
  std::ofstream(downloads_dir() / "fades.kvpack") << "old final file";
  std::ofstream(downloads_dir() / "fades.part") << "old working file";
  // A working file that a process ending midway left under its own name,
  // and files of that form that belong to another pack or to nobody.
  std::ofstream(downloads_dir() / "fades.part.41-1700000000000000000.new")
      << "made, never moved";
  std::ofstream(downloads_dir() / "other.part.41-1700000000000000000.new")
      << "another pack's";
  std::ofstream(downloads_dir() / "fades.part.notes.new") << "not ours";
  Result<InstallResult> r =
      install("fades", download_of("/files/fades.kvpack"));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(downloads(), (std::vector<std::string>{
                             "fades.part.notes.new",
                             "other.part.41-1700000000000000000.new"}));
}

TEST_F(DownloadTest, AVerifiedFileThatIsNoPackGivesTheInstallersMessage) {
  std::ofstream(root_ / "text.kvpack") << "just some text";
  start_server();
  CatalogDownload d{server_->base() + "/files/text.kvpack",
                    testing::sha256_file(root_ / "text.kvpack"), 14};
  Result<InstallResult> r = install("text", d);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Not a pack file: it is not a ZIP archive");
  EXPECT_TRUE(downloads().empty());
}

TEST_F(DownloadTest, DownloadsFolderThatCantBeMade) {
  start_server();
  fs::create_directories(kestrova_);
  std::ofstream(kestrova_ / "downloads") << "a file in the way";
  Result<InstallResult> r =
      install("fades", download_of("/files/fades.kvpack"));
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(),
              StartsWith("Can't make " + downloads_dir().string() + ": "));
  EXPECT_THAT(r.error(), HasSubstr("(os error "));
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(DownloadTest, WorkingFileThatCantBeCreated) {
  start_server();
  fs::create_directories(downloads_dir() / "fades.part");
  Result<InstallResult> r =
      install("fades", download_of("/files/fades.kvpack"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Can't write " +
                           (downloads_dir() / "fades.part").string() +
                           ": Is a directory (os error 21)");
}

// Files of this process may grow to `bytes` while this lives; a write
// beyond that fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

TEST_F(DownloadTest, WriteFailureRemovesTheWorkingFile) {
  fs::path big = root_ / "big.kvpack";
  testing::write_zip(big, {{"pack.json", R"({"id":"big"})"},
                           {"presets/a.json", random_bytes(1 << 20)}});
  start_server();
  CatalogDownload d{server_->base() + "/files/big.kvpack",
                    testing::sha256_file(big), fs::file_size(big)};
  Result<InstallResult> r = [&] {
    FileSizeLimit limit(64 * 1024);
    return install("big", d);
  }();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Can't write " +
                           (downloads_dir() / "big.part").string() +
                           ": File too large (os error 27)");
  EXPECT_TRUE(downloads().empty());
}

// A link at the working file's name or at the final file's name is
// replaced, never written through: the files it points to stay as they
// were, and the download is installed all the same.
TEST_F(DownloadTest, LinksInTheDownloadsFolderAreNeverFollowed) {
  start_server();
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "target") << "precious";
  std::ofstream(outside / "final-target") << "also precious";
  fs::create_directories(downloads_dir());
  fs::create_symlink(outside / "target", downloads_dir() / "fades.part");
  fs::create_symlink(outside / "final-target",
                     downloads_dir() / "fades.kvpack");

  Result<InstallResult> r =
      install("fades", download_of("/files/fades.kvpack"));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(testing::read_file(outside / "target"), "precious");
  EXPECT_EQ(testing::read_file(outside / "final-target"), "also precious");
  EXPECT_TRUE(downloads().empty());
  EXPECT_TRUE(fs::is_regular_file(kestrova_ / "packs/fades/pack.json"));

  // A link left at the working file's name by a failed download is
  // removed with it, its target untouched.
  fs::create_symlink(outside / "target", downloads_dir() / "fades.part");
  CatalogDownload wrong = download_of("/files/fades.kvpack");
  wrong.sha256 = std::string(64, '0');
  r = install("fades", wrong);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), kDamaged);
  EXPECT_EQ(testing::read_file(outside / "target"), "precious");
  EXPECT_TRUE(downloads().empty());
}

// A link in the downloads folder's place is refused, not entered: nothing
// is written into the folder it points to.
TEST_F(DownloadTest, ALinkInPlaceOfTheDownloadsFolderIsRefused) {
  start_server();
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "fades.kvpack") << "precious";
  fs::create_directories(kestrova_);
  fs::create_directory_symlink(outside, downloads_dir());

  Result<InstallResult> r =
      install("fades", download_of("/files/fades.kvpack"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            downloads_dir().string() +
                " is a link; the program doesn't follow links in its data "
                "folder. Remove the link.");
  EXPECT_EQ(testing::read_file(outside / "fades.kvpack"), "precious");
  EXPECT_EQ(
      std::distance(fs::directory_iterator(outside), fs::directory_iterator()),
      1);
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(DownloadTest, RenameFailureKeepsTheWorkingFile) {
  start_server();
  fs::create_directories(downloads_dir() / "fades.kvpack" / "in-the-way");
  Result<InstallResult> r =
      install("fades", download_of("/files/fades.kvpack"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Can't keep the download: Is a directory (os error 21)");
  EXPECT_EQ(testing::sha256_file(downloads_dir() / "fades.part"), sha_);
  EXPECT_FALSE(fs::exists(kestrova_ / "packs" / "fades"));
}

TEST(HexLower, WritesEveryByteAsTwoDigits) {
  unsigned char digest[32];
  for (int i = 0; i < 32; ++i)
    digest[i] = static_cast<unsigned char>(i * 8 + 7);
  EXPECT_EQ(hex_lower(digest),
            "070f171f272f373f474f575f676f777f878f979fa7afb7bfc7cfd7dfe7eff7ff");
}

// The command as the page calls it, through kestrova-invoke: its events
// are printed in order, "download" first, then "install", same key.
TEST_F(DownloadTest, CommandPrintsDownloadThenInstallEvents) {
  start_server();
  std::string args = R"({"id":"fades","download":{"url":")" + server_->base() +
                     R"(/files/fades.kvpack","sha256":")" + sha_ +
                     R"(","size":)" + std::to_string(size_) +
                     R"(},"key":"store:fades"})";
  testing::ProgramRun run = testing::run_invoke({"install_store_pack", args});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  std::vector<std::string> lines = run.lines();
  ASSERT_GE(lines.size(), 3u);
  std::vector<std::string> phases;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    ASSERT_THAT(lines[i], StartsWith("event pack-progress "));
    Progress p = progress_of(lines[i].substr(20));
    EXPECT_EQ(p.key, "store:fades");
    if (phases.empty() || phases.back() != p.phase) phases.push_back(p.phase);
  }
  EXPECT_THAT(phases, ElementsAre("download", "install"));
  EXPECT_THAT(lines.back(), StartsWith(R"(resolve {"pack":{"id":"fades",)"));
  EXPECT_TRUE(lines.back().ends_with(R"(,"replaced":null})")) << lines.back();
}

struct ArgumentCase {
  std::string download;
  std::string reason;
};

class CommandArgumentCases
    : public DownloadTest,
      public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(CommandArgumentCases, RejectBeforeTheBody) {
  std::string args = R"({"id":"fades","download":)" + GetParam().download +
                     R"(,"key":"store:fades"})";
  testing::ProgramRun run = testing::run_invoke({"install_store_pack", args});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out,
            "reject \"invalid args `download` for command "
            "`install_store_pack`: " +
                GetParam().reason + "\"\n");
  EXPECT_FALSE(fs::exists(kestrova_));
}

INSTANTIATE_TEST_SUITE_P(
    Download, CommandArgumentCases,
    ::testing::Values(
        ArgumentCase{"null",
                     "invalid type: null, expected struct CatalogDownload"},
        ArgumentCase{R"(["https://x","s",1,2])",
                     "invalid length 4, expected fewer elements in array"},
        ArgumentCase{R"({"url":"https://x","url":"https://y"})",
                     "duplicate field `url`"},
        ArgumentCase{R"({"size":"1"})",
                     "invalid type: string \\\"1\\\", expected u64"}));

}  // namespace
}  // namespace kv
