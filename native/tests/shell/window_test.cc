// The real program under Xvfb, driven through WebKitWebDriver: the window,
// the page with its policy, the bridge's commands, events and refusals, and
// navigation that never leaves the program's own page.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "child.h"
#include "context/context.h"
#include "context/embedded_page.h"
#include "core/json_writer.h"
#include "gtest/gtest.h"
#include "shell/page_server.h"
#include "testing/free_port.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "webdriver.h"

namespace kv::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// An HTTP server on 127.0.0.1 that answers 404 and records request lines.
class RecordingServer {
 public:
  RecordingServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RecordingServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Waits until a request line contains `part`.
  bool wait_for(const std::string& part, milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      for (const std::string& r : requests())
        if (r.find(part) != std::string::npos) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string in;
      char buf[2048];
      while (in.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 2000) <= 0) break;
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
      }
      // Media players may open a connection and drop it unused; only
      // requests count.
      if (!in.empty()) {
        std::lock_guard lock(mu_);
        requests_.push_back(in.substr(0, in.find("\r\n")));
      }
      const char reply[] =
          "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: "
          "close\r\n\r\n";
      (void)!write(c, reply, sizeof reply - 1);
      close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
};

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    env_ = new Env();
    env_->start();
  }
  static void TearDownTestSuite() {
    delete env_;
    env_ = nullptr;
  }

  struct Env {
    TempDir runtime, data;
    std::unique_ptr<Child> xvfb, driver_process;
    std::string display;
    std::unique_ptr<WebDriver> driver;
    std::string error;

    void start() {
      ChildSpec x;
      x.argv = {"/usr/bin/Xvfb", "-screen", "0",          "1280x1024x24",
                "-nolisten",     "tcp",     "-displayfd", "1"};
      xvfb = std::make_unique<Child>(x);
      std::optional<std::string> n = xvfb->read_line(milliseconds(30'000));
      if (!n) {
        error = "Xvfb did not start";
        return;
      }
      display = ":" + *n;
      int port = free_port();
      ChildSpec d;
      d.argv = {"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port)};
      d.env = environment();
      driver_process = std::make_unique<Child>(d);
      driver = std::make_unique<WebDriver>(port);
      auto deadline = Clock::now() + milliseconds(30'000);
      while (!driver->request("GET", "/status") && Clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(20));
      std::string caps =
          "{\"webkitgtk:browserOptions\":{\"binary\":" +
          json_quote(built_program("kestrova-manager").string()) +
          ",\"args\":[]}}";
      if (Result<void> r = driver->start_session(caps); !r) {
        error = "no session: " + r.error();
        return;
      }
      // The page is up once its bridge object exists and it has loaded.
      deadline = Clock::now() + milliseconds(60'000);
      for (;;) {
        auto ready = driver->run(
            "return typeof window.__KESTROVA__ === 'object' && "
            "document.readyState === 'complete'");
        if (ready && ready->is_bool() && ready->as_bool()) break;
        if (Clock::now() > deadline) {
          error = "the page did not load";
          return;
        }
        std::this_thread::sleep_for(milliseconds(50));
      }
    }

    std::map<std::string, std::string> environment() const {
      return {{"DISPLAY", display},
              {"KV_TEST_AUTOMATION", "1"},
              {"XDG_RUNTIME_DIR", runtime.path().string()},
              {"LOCALAPPDATA", data.path().string()},
              {"KV_CATALOG_URL", "http://127.0.0.1:9/catalog"},
              {"KV_API_BASE", "http://127.0.0.1:9"},
              // GTK and WebKit keep their one-time allocations until the
              // process ends; in a sanitizer build those are not our leaks.
              {"ASAN_OPTIONS", "detect_leaks=0"}};
    }

    ~Env() {
      if (driver) (void)driver->end_session();
      if (driver_process) {
        driver_process->terminate();
        driver_process->wait(milliseconds(10'000));
      }
    }
  };

  void SetUp() override { ASSERT_EQ(env_->error, ""); }
  WebDriver& wd() { return *env_->driver; }

  // Runs an async body that calls done(value); the value as JSON text.
  std::string run_async(const std::string& script) {
    Result<JsonValue> v = wd().run_async(script);
    if (!v) return "error: " + v.error();
    return to_json(*v);
  }

  // An invoke through the page's bridge: "resolve JSON" or "reject JSON".
  std::string invoke(const std::string& call) {
    return run_async("const done = arguments[0]; " + call +
                     ".then(v => done('resolve ' + JSON.stringify(v)), "
                     "e => done('reject ' + JSON.stringify(e)));");
  }

  static Env* env_;
};

WindowTest::Env* WindowTest::env_ = nullptr;

TEST_F(WindowTest, OpensCentredWithItsSizeAndTitle) {
  ProgramRun tree = run_program("/usr/bin/xwininfo",
                                {"-display", env_->display, "-root", "-tree"});
  // On a 1280 by 1024 screen without a window manager: 1040 by 760 at
  // (120, 132), titled with the product name, not the page's title.
  EXPECT_NE(tree.out.find("\"Kestrova Manager\": (\"kestrova-manager\" "
                          "\"Kestrova-manager\")  1040x760+120+132"),
            std::string::npos)
      << tree.out;
  EXPECT_EQ(text_of(*wd().session("GET", "/title")), "Kestrova Installer");

  // The minimum size holds when something asks for less.
  ASSERT_TRUE(
      wd().session("POST", "/window/rect", "{\"width\":300,\"height\":200}"));
  Result<JsonValue> rect = wd().session("GET", "/window/rect");
  ASSERT_TRUE(rect) << rect.error();
  EXPECT_EQ(to_json(*rect->find("width")), "760");
  EXPECT_EQ(to_json(*rect->find("height")), "560");
  ASSERT_TRUE(
      wd().session("POST", "/window/rect", "{\"width\":1040,\"height\":760}"));
}

TEST_F(WindowTest, ServesThePageUnderItsPolicy) {
  AppContext ctx =
      build_context(embedded_page_files(), embedded_hash_sources());
  std::string policy = page_policy(ctx, {});
  RecordingServer server;
  // An image over http is refused by the policy that came with the page;
  // the violation reports the policy the page was served with.
  std::string got = run_async(
      "const done = arguments[0];"
      "document.addEventListener('securitypolicyviolation', e => "
      "  done([e.violatedDirective, e.originalPolicy]), {once: true});"
      "const img = new Image(); img.src = " +
      json_quote(server.url("/blocked.png")) + ";");
  EXPECT_EQ(got, "[\"img-src\"," + json_quote(policy) + "]");
  EXPECT_TRUE(server.requests().empty());
  if (ctx.page_file("/app.js")) {
    EXPECT_NE(policy.find("'sha256-"), std::string::npos);
  }
  // A page file the table doesn't hold is not found.
  EXPECT_EQ(run_async("const done = arguments[0];"
                      "const x = new XMLHttpRequest();"
                      "x.onload = () => done([x.status, "
                      "x.getResponseHeader('Content-Security-Policy')]);"
                      "x.onerror = () => done('error');"
                      "x.open('GET', '/no-such-file.js'); x.send();"),
            "[404," + json_quote(policy) + "]");
}

TEST_F(WindowTest, AnswersCommandsThroughTheBridge) {
  EXPECT_EQ(
      invoke("__KESTROVA__.core.invoke('open_url', {url: 'mailto:a@b.c'})"),
      "\"resolve null\"");
  EXPECT_EQ(
      invoke("__KESTROVA__.core.invoke('confirm', {title: 't', message: 'm'})"),
      "\"reject \\\"invalid args `ok` for command `confirm`: command "
      "confirm missing required key ok\\\"\"");
  EXPECT_EQ(invoke("__KESTROVA__.core.invoke('Open_url', {url: 'x'})"),
            "\"reject \\\"Command Open_url not found\\\"\"");
}

TEST_F(WindowTest, DeliversAHandOverToTheListener) {
  std::string listened = invoke(
      "__KESTROVA__.event.listen('open-files', e => "
      "  (window.kvTestFiles = window.kvTestFiles || []).push(e.payload))");
  EXPECT_EQ(listened.rfind("\"resolve", 0), 0u) << listened;

  TempDir packs;
  std::filesystem::path pack = packs.write("Fire.KVPACK", "PK");
  ChildSpec second;
  second.argv = {built_program("kestrova-manager").string(), pack.string(),
                 packs.write("notes.txt", "").string()};
  second.env = env_->environment();
  second.env.erase("KV_TEST_AUTOMATION");
  Child later(second);
  EXPECT_EQ(later.wait(milliseconds(30'000)), 0);

  std::string files;
  auto deadline = Clock::now() + milliseconds(20'000);
  while (Clock::now() < deadline) {
    Result<JsonValue> v =
        wd().run("return JSON.stringify(window.kvTestFiles || null)");
    files = v ? text_of(*v) : v.error();
    if (files != "null") break;
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_EQ(files, "[[" + json_quote(pack.string()) + "]]");
}

TEST_F(WindowTest, RefusesTheDialogOperations) {
  for (const char* op : {"message", "ask", "confirm", "open", "save"}) {
    EXPECT_EQ(invoke(std::string("__KESTROVA__.dialog.") + op + "('Hello')"),
              std::string("\"reject \\\"dialog.") + op + " not allowed\\\"\"");
  }
}

TEST_F(WindowTest, StaysOnItsOwnOrigin) {
  RecordingServer server;
  // A navigation away, by script, by a link in a new window and by the
  // driver itself, is refused before any request leaves.
  ASSERT_TRUE(wd().run("location.href = " + json_quote(server.url("/nav")) +
                       "; window.open(" + json_quote(server.url("/popup")) +
                       "); return 1;"));
  ASSERT_TRUE(wd().session("POST", "/timeouts", "{\"pageLoad\":500}"));
  (void)wd().session("POST", "/url",
                     "{\"url\":" + json_quote(server.url("/driver")) + "}");
  // What the policy allows from 127.0.0.1 (media) does reach the server,
  // so by the time it arrives, the refused requests would have too.
  ASSERT_TRUE(wd().run("const v = document.createElement('video'); v.src = " +
                       json_quote(server.url("/media.mp4")) +
                       "; v.preload = 'auto'; document.body.appendChild(v); "
                       "v.load(); return 1;"));
  EXPECT_TRUE(server.wait_for("/media.mp4", milliseconds(20'000)));
  for (const std::string& r : server.requests())
    EXPECT_NE(r.find("/media.mp4"), std::string::npos) << r;
  EXPECT_EQ(text_of(*wd().session("GET", "/url")), "kestrova://app/index.html");
  Result<JsonValue> handles = wd().session("GET", "/window/handles");
  ASSERT_TRUE(handles);
  EXPECT_EQ(handles->items().size(), 1u);
}

TEST_F(WindowTest, EndsCleanlyOnTerminate) {
  // A start of its own (its own runtime folder), not driven by WebDriver.
  TempDir runtime;
  ChildSpec spec;
  spec.argv = {built_program("kestrova-manager").string()};
  spec.env = env_->environment();
  spec.env.erase("KV_TEST_AUTOMATION");
  spec.env["XDG_RUNTIME_DIR"] = runtime.path().string();
  Child program(spec);
  std::filesystem::path socket = runtime.path() / "com.kestrova.manager-sic";
  auto deadline = Clock::now() + milliseconds(30'000);
  while (!std::filesystem::exists(socket) && Clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(20));
  ASSERT_TRUE(std::filesystem::exists(socket));
  program.terminate();
  EXPECT_EQ(program.wait(milliseconds(30'000)), 0);
  EXPECT_FALSE(std::filesystem::exists(socket));
}

}  // namespace
}  // namespace kv::testing
