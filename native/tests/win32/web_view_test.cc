// The window's web view set up against the stand-in runtime, loaded into
// this process: what the shell asks of the controller and the view, the
// drag reports and bridge calls of the stand-in's page, each step's failure
// reported with its code, and a controller that arrives after the window
// went.
#include "shell/win32/web_view.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/win32/wide.h"
#include "gtest/gtest.h"
#include "support/win32_testing.h"

namespace kv {
namespace {

using std::chrono::milliseconds;
using testing::ScopedEnv;
using testing::TempFolder;
namespace wv = webview2;

// What the hooks were told.
struct Told {
  int views = 0;
  int new_documents = 0;
  std::vector<std::string> messages;  // bridge calls, as text
  std::vector<WindowEvent> window_events;
  std::optional<ViewFailure> failure;
};

class WebViewTest : public ::testing::Test {
 protected:
  WebViewTest()
      : fixed_("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
               testing::test_bin_dir() / "fake-webview2"),
        data_folder_("WEBVIEW2_USER_DATA_FOLDER", folder_.path() / "data"),
        record_("KV_FAKE_WEBVIEW2_RECORD", folder_.path() / "record.txt"),
        mode_("KV_FAKE_WEBVIEW2_MODE", std::string("view")),
        drop_("KV_FAKE_WEBVIEW2_DROP",
              std::string("C:\\Packs\\Alpha.kvpack|D:\\Fe\xcc\x81u "
                          "z\xc3\xa9\xe4\xb8\xad\\Beta.kvpack")) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"kv-web-view-test";
    RegisterClassW(&wc);
    // Never shown: a shown window costs Wine seconds to destroy.
    window_ =
        CreateWindowExW(0, wc.lpszClassName, L"main", WS_OVERLAPPEDWINDOW, 0, 0,
                        1056, 799, nullptr, nullptr, wc.hInstance, nullptr);
    config_.label = "main";
    config_.page = "index.html";
    config_.background = {11, 11, 13, 255};
  }

  // A view for the window whose hooks tell `told_`; started.
  std::shared_ptr<WebView> start() {
    told_ = {};
    WebViewHooks hooks;
    hooks.on_view = [this](wv::ICoreWebView2*) { ++told_.views; };
    hooks.on_message = [this](wv::ICoreWebView2*,
                              wv::ICoreWebView2WebMessageReceivedEventArgs* a) {
      LPWSTR text = nullptr;
      a->TryGetWebMessageAsString(&text);
      told_.messages.push_back(narrow(text ? text : L""));
      CoTaskMemFree(text);
      return S_OK;
    };
    hooks.on_window_event = [this](WindowEvent e) {
      told_.window_events.push_back(std::move(e));
    };
    hooks.on_new_document = [this] { ++told_.new_documents; };
    hooks.on_failure = [this](ViewFailure f) { told_.failure = std::move(f); };
    auto view = WebView::make(window_, context_, config_, "", std::move(hooks));
    view->start();
    return view;
  }

  // Runs the message loop until `done` or 10 s have passed.
  template <class Done>
  bool pump_until(Done done) {
    auto deadline = std::chrono::steady_clock::now() + milliseconds(10'000);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
      Sleep(5);
    }
    return true;
  }

  std::string record() {
    return testing::read_file(folder_.path() / "record.txt").value_or("");
  }
  bool recorded(const std::string& line) {
    return record().find(line + "\n") != std::string::npos;
  }

  TempFolder folder_;
  ScopedEnv fixed_, data_folder_, record_, mode_, drop_;
  HWND window_ = nullptr;
  AppContext context_;
  WindowConfig config_;
  Told told_;
};

TEST_F(WebViewTest, SetsUpTheViewAndCarriesThePagesReports) {
  auto view = start();
  ASSERT_TRUE(pump_until([&] { return told_.messages.size() == 3; }))
      << record();
  EXPECT_FALSE(told_.failure) << told_.failure->step;
  EXPECT_EQ(told_.views, 1);
  EXPECT_EQ(told_.new_documents, 1);

  std::string r = record();
  RECT client{};
  GetClientRect(window_, &client);
  const std::string lines[] = {
      "controller=made",
      "background=ff0b0b0d",
      "bounds=0,0," + std::to_string(client.right) + "," +
          std::to_string(client.bottom),
      "setting=IsScriptEnabled:1",
      "setting=IsWebMessageEnabled:1",
      "setting=IsZoomControlEnabled:0",
      "setting=AreDevToolsEnabled:0",
      "setting=AreHostObjectsAllowed:0",
      "setting=IsStatusBarEnabled:0",
      "filter=http://kestrova.localhost/*",
      "subscribed=WebResourceRequested",
      "subscribed=WebMessageReceived",
      "subscribed=NavigationStarting",
      "subscribed=FrameNavigationStarting",
      "subscribed=NewWindowRequested",
      "subscribed=DownloadStarting",
      "navigate=http://kestrova.localhost/index.html",
  };
  for (const std::string& line : lines)
    EXPECT_NE(r.find(line + "\n"), std::string::npos) << line << "\n" << r;
  // The bridge is in place before the page loads.
  size_t script = r.find("\nscript=");
  ASSERT_NE(script, std::string::npos) << r;
  EXPECT_EQ(r.substr(r.find(':', script) + 1, 1), "1") << r;
  EXPECT_LT(script, r.find("\nnavigate=")) << r;
  // The view's own handling of dropped files stays on.
  EXPECT_EQ(r.find("external-drop=0"), std::string::npos) << r;

  // The page's drag reports became window events, the dropped paths in
  // order; the drop another page reported did not; the bridge's calls went
  // to the bridge.
  ASSERT_EQ(told_.window_events.size(), 2u);
  EXPECT_EQ(told_.window_events[0].kind, WindowEventKind::kDragEntered);
  EXPECT_EQ(told_.window_events[1].kind, WindowEventKind::kDropped);
  std::vector<std::wstring> paths;
  for (const auto& p : told_.window_events[1].paths)
    paths.push_back(p.wstring());
  EXPECT_EQ(paths, (std::vector<std::wstring>{
                       L"C:\\Packs\\Alpha.kvpack",
                       L"D:\\Fe\u0301u z\u00e9\u4e2d\\Beta.kvpack"}));
  EXPECT_EQ(told_.messages[0].rfind("1:", 0), 0u);
  EXPECT_EQ(told_.messages[1].rfind("2:", 0), 0u);
  EXPECT_EQ(told_.messages[2].rfind("3:", 0), 0u);
  view->close();
  EXPECT_TRUE(recorded("controller=closed"));
}

TEST_F(WebViewTest, EachFailingStepIsReportedWithItsCode) {
  struct Case {
    const char* fail;
    const char* step;
    HRESULT code;
  };
  const Case cases[] = {
      {"controller:0x8007139f", "the web view can't be made",
       HRESULT_FROM_WIN32(ERROR_INVALID_STATE)},
      {"settings:0x80004005", "the web view's settings can't be set", E_FAIL},
      {"filter:0x80070057", "the web view's events can't be followed",
       E_INVALIDARG},
      {"script:0x80004005", "the page's bridge can't be added", E_FAIL},
      {"script-added:0x80070005", "the page's bridge can't be added",
       E_ACCESSDENIED},
      {"navigate:0x80004005", "the page can't be opened", E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    ScopedEnv fail("KV_FAKE_WEBVIEW2_FAIL", std::string(c.fail));
    auto view = start();
    ASSERT_TRUE(pump_until([&] { return told_.failure.has_value(); }))
        << record();
    EXPECT_EQ(told_.failure->kind, ViewFailureKind::kFailed);
    EXPECT_EQ(told_.failure->step, c.step);
    EXPECT_EQ(told_.failure->code, c.code);
    EXPECT_EQ(told_.failure->data_folder,
              narrow((folder_.path() / "data").wstring()));
    // Nothing of the page goes on after a failure.
    EXPECT_TRUE(told_.window_events.empty());
    view->close();
  }
}

TEST_F(WebViewTest, WithoutARuntimeTheRuntimeIsMissing) {
  ScopedEnv no_fixed("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                     folder_.path() / "no runtime here");
  auto view = start();
  ASSERT_TRUE(told_.failure);  // at once: nothing to wait for
  EXPECT_EQ(told_.failure->kind, ViewFailureKind::kMissing);
  EXPECT_EQ(record(), "");
}

TEST_F(WebViewTest, AControllerThatArrivesAfterTheWindowWentIsClosed) {
  ScopedEnv late("KV_FAKE_WEBVIEW2_LATE", std::string("1"));
  auto view = start();
  ASSERT_TRUE(pump_until([&] { return recorded("returned=1"); })) << record();
  view->close();
  DestroyWindow(window_);
  ASSERT_TRUE(pump_until([&] { return recorded("controller=released"); }))
      << record();
  std::string r = record();
  size_t closed = r.find("controller=closed\n");
  ASSERT_NE(closed, std::string::npos) << r;
  EXPECT_LT(closed, r.find("controller=released\n")) << r;
  EXPECT_EQ(r.find("navigate="), std::string::npos) << r;
  EXPECT_FALSE(told_.failure);
  EXPECT_EQ(told_.views, 0);
}

}  // namespace
}  // namespace kv
