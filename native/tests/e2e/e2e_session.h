// The end-to-end harness: one Xvfb per test process, and for each test a
// fresh world of its own (data folder, runtime folder, home, the test store
// server on 127.0.0.1) in which the real kestrova-manager runs, driven
// through WebKitWebDriver. Everything waits for conditions, never for time.
#ifndef KESTROVA_TESTS_E2E_E2E_SESSION_H_
#define KESTROVA_TESTS_E2E_E2E_SESSION_H_

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "child.h"
#include "core/json_value.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/temp_dir.h"
#include "webdriver.h"

namespace kv::testing {

using std::chrono::milliseconds;

// The display of this process's Xvfb (":N"), started on first use; "" when
// it can't be started.
const std::string& x_display();

// tools/store-server/store_server.py serving `root` on 127.0.0.1; it ends
// with the object (its standard input closes).
class StoreServer {
 public:
  explicit StoreServer(const std::filesystem::path& root,
                       const std::vector<std::string>& flags = {});
  // "http://127.0.0.1:PORT", or "" when the server did not come up.
  const std::string& base() const { return base_; }
  std::string api_base() const { return base_ + "/api/v1"; }

 private:
  std::unique_ptr<Child> child_;
  std::string base_;
};

// What a start of the program is given besides the fixed test world.
struct StartSpec {
  std::vector<std::string> args;  // after argument 0
  // Start a copy of the program from its own folder, with the payload
  // folder that the test has filled beside it (see E2eTest::app_dir()).
  bool own_copy = false;
  std::vector<std::string> store_flags;  // switches of the store server
};

class E2eTest : public ::testing::Test {
 protected:
  E2eTest();
  ~E2eTest() override;
  void TearDown() override;

  // The test's folders: the data folder's parent (LOCALAPPDATA), the pack
  // files it hands to the program, the store's folder, and the folder of
  // the program's own copy (its "payload" lives there).
  std::filesystem::path local_app_data() const {
    return root_.path() / "local";
  }
  std::filesystem::path data_dir() const {
    return local_app_data() / "Kestrova";
  }
  std::filesystem::path packs_dir() const { return data_dir() / "packs"; }
  std::filesystem::path files_dir() const { return root_.path() / "files"; }
  std::filesystem::path store_dir() const { return root_.path() / "store"; }
  std::filesystem::path app_dir() const { return root_.path() / "app"; }
  std::filesystem::path stand_in_dir() const { return root_.path() / "bin"; }
  const std::filesystem::path& root() const { return root_.path(); }

  // The environment every start of the program gets (a later start drops
  // KV_TEST_AUTOMATION). Tests may add to it before start().
  std::map<std::string, std::string>& env() { return env_; }
  std::filesystem::path program() const;

  // Starts the store server, the driver and the program, and waits until
  // the page has drawn. Fails the test (and returns false) otherwise.
  bool start(const StartSpec& spec = {});
  const StoreServer& store() const { return *store_; }

  // A later start of the program with `args`, from the folder `cwd` (the
  // test's root folder when empty); its exit code, or -1 when it did not
  // end within the time.
  int start_again(const std::vector<std::string>& args,
                  const std::filesystem::path& cwd = {});
  // A start of the program with `args` from the test's root folder, outside
  // the driver (nothing drives its page), without waiting for anything.
  std::unique_ptr<Child> launch(const std::vector<std::string>& args);

  // Runs `body` (a function body that returns a value) in the page.
  JsonValue js(const std::string& body);
  // The text of `body`'s value ("" for anything but a string).
  std::string js_text(const std::string& body);
  // Polls the JavaScript expression `condition` until it is truthy. On
  // time-out it fails the test with `what`, the page's text and a
  // screenshot, and answers false.
  bool wait_for(const std::string& condition, const std::string& what,
                milliseconds timeout = milliseconds(30'000));
  // The same without failing: for states that may pass too quickly to be
  // caught (the recorder below checks those).
  bool seen(const std::string& condition, milliseconds timeout);
  // Clicks the first element matching `css` through the driver (real
  // pointer events). Fails the test when there is none.
  void click(const std::string& css);
  // Saves a screenshot of the page as <test>-<state>.png in the
  // screenshot folder (KV_SCREENSHOT_DIR, else build-test/e2e-shots).
  void shot(const std::string& state);

  // Starts recording, on every change of the page, the status lines of the
  // cards whose data-k starts with `prefix`, as "key=status|key=status"
  // (each change of that text once); recorded() answers them in order.
  void record(const std::string& prefix);
  std::vector<std::string> recorded(const std::string& prefix);

  // Every file and folder under `dir`, relative, sorted.
  static std::vector<std::string> tree(const std::filesystem::path& dir);

  // Expressions usable inside js() and wait_for(): the card with data-k
  // `key`, and its status line's text ("" without one).
  static std::string card(const std::string& key);
  static std::string status_of(const std::string& key);

 private:
  TempDir root_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<StoreServer> store_;
  std::unique_ptr<Child> driver_process_;
  std::unique_ptr<WebDriver> driver_;
  bool own_copy_ = false;
};

}  // namespace kv::testing

#endif  // KESTROVA_TESTS_E2E_E2E_SESSION_H_
