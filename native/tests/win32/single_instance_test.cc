// The single-instance step between real processes under Windows (or Wine):
// the probe program runs the program's mutex-and-window layer without the
// web view; this test process plays the other side where it must.
#include "shell/win32/single_instance.h"

#include <windows.h>

#include <chrono>

#include "core/win32/wide.h"
#include "gtest/gtest.h"
#include "shell/win32/handover.h"
#include "support/win32_testing.h"
#include "support/win_child.h"

namespace kv::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Each test uses names of its own, so tests never meet a probe of another.
std::string test_id() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("com.kestrova.test-") + info->name();
}

std::wstring probe_path() {
  return (test_bin_dir() / "kv-win-instance-probe.exe").wstring();
}

struct Probe {
  std::unique_ptr<WinChild> child;
  std::string role;
};

Probe start_probe(const std::string& id, std::vector<std::wstring> args,
                  int timeout_ms = 10'000,
                  std::optional<std::filesystem::path> cwd = std::nullopt) {
  WinChildSpec spec;
  spec.argv = {probe_path()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = {{L"KV_PROBE_ID", widen(id)},
              {L"KV_PROBE_TIMEOUT_MS", std::to_wstring(timeout_ms)}};
  spec.cwd = cwd;
  Probe p{std::make_unique<WinChild>(spec), ""};
  p.role = p.child->read_line(milliseconds(20'000)).value_or("(no output)");
  return p;
}

// Plays the running instance in this process: the mutex and a hand-over
// window that records what arrives while messages are pumped.
class FakeRunningInstance {
 public:
  explicit FakeRunningInstance(const std::string& id, bool with_window = true)
      : names_(instance_names(id)) {
    mutex_ = CreateMutexW(nullptr, TRUE, names_.mutex.c_str());
    if (with_window) open_window();
  }
  ~FakeRunningInstance() {
    if (window_) DestroyWindow(window_);
    UnregisterClassW(names_.window_class.c_str(), GetModuleHandleW(nullptr));
    release_mutex();
  }

  // Makes the hand-over window, as a starting instance does a moment after
  // its mutex.
  void open_window() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &FakeRunningInstance::procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = names_.window_class.c_str();
    RegisterClassExW(&wc);
    window_ = CreateWindowExW(0, names_.window_class.c_str(),
                              names_.window_title.c_str(), WS_POPUP, 0, 0, 0, 0,
                              nullptr, nullptr, wc.hInstance, nullptr);
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }

  // Lets go of the mutex, as an ending instance does.
  void release_mutex() {
    if (!mutex_) return;
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
    mutex_ = nullptr;
  }

  // Pumps messages until a WM_COPYDATA arrived or `bound` passed.
  bool receive(milliseconds bound) {
    auto deadline = Clock::now() + bound;
    while (!received_ && Clock::now() < deadline) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    return received_;
  }

  ULONG_PTR tag() const { return tag_; }
  const std::string& bytes() const { return bytes_; }

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT msg, WPARAM wparam,
                                    LPARAM lparam) {
    auto* self = reinterpret_cast<FakeRunningInstance*>(
        GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_COPYDATA && self) {
      auto* data = reinterpret_cast<COPYDATASTRUCT*>(lparam);
      self->tag_ = data->dwData;
      self->bytes_.assign(static_cast<const char*>(data->lpData), data->cbData);
      self->received_ = true;
      return TRUE;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
  }

  InstanceNames names_;
  HANDLE mutex_ = nullptr;
  HWND window_ = nullptr;
  bool received_ = false;
  ULONG_PTR tag_ = 0;
  std::string bytes_;
};

TEST(Win32SingleInstanceTest, LaterStartHandsOverAndExitsZero) {
  std::string id = test_id();
  TempFolder work;
  Probe first = start_probe(id, {});
  ASSERT_EQ(first.role, "running");

  auto start = Clock::now();
  Probe second =
      start_probe(id, {L"Fire.kvpack", L"z\u00e9 \u4e2d\u6587.kvpack", L"a|b"},
                  10'000, work.path());
  EXPECT_EQ(second.role, "handed-over");
  EXPECT_EQ(second.child->wait(milliseconds(20'000)), 0u);
  EXPECT_LT(Clock::now() - start, milliseconds(8'000));

  // The running side gets the later start's folder and arguments in
  // UTF-8, an argument holding "|" arriving as two.
  std::string expected = "handover [\"" + narrow(work.path().wstring()) +
                         "\",\"" + narrow(probe_path()) +
                         "\",\"Fire.kvpack\",\"z\u00e9 \u4e2d\u6587.kvpack\","
                         "\"a\",\"b\"]";
  // JSON escapes the folder's backslashes.
  std::string escaped;
  for (char c : expected.substr(9)) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  EXPECT_EQ(first.child->read_line(milliseconds(20'000)),
            "handover " + escaped);
  first.child->close_stdin();
  EXPECT_EQ(first.child->read_line(milliseconds(20'000)), "ended");
  EXPECT_EQ(first.child->wait(milliseconds(20'000)), 0u);

  // With the first instance gone, the next start runs in its place.
  Probe third = start_probe(id, {});
  EXPECT_EQ(third.role, "running");
}

TEST(Win32SingleInstanceTest, HandOverWindowAsOtherProcessesSeeIt) {
  std::string id = test_id();
  Probe first = start_probe(id, {});
  ASSERT_EQ(first.role, "running");
  InstanceNames names = instance_names(id);
  EXPECT_EQ(names.window_class, widen(id) + L"-sic");
  EXPECT_EQ(names.window_title, widen(id) + L"-siw");
  EXPECT_EQ(names.mutex, widen(id) + L"-sim");

  HWND window =
      FindWindowW(names.window_class.c_str(), names.window_title.c_str());
  ASSERT_NE(window, nullptr);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  EXPECT_EQ(pid, first.child->pid());
  // A hidden top-level window: the desktop is its parent (not the
  // message-only parent), it has no owner, no size, and never shows in the
  // taskbar or takes activation.
  EXPECT_EQ(GetAncestor(window, GA_PARENT), GetDesktopWindow());
  EXPECT_EQ(GetWindow(window, GW_OWNER), nullptr);
  EXPECT_FALSE(IsWindowVisible(window));
  RECT r{};
  GetWindowRect(window, &r);
  EXPECT_EQ(r.right - r.left, 0);
  EXPECT_EQ(r.bottom - r.top, 0);
  LONG_PTR ex = GetWindowLongPtrW(window, GWL_EXSTYLE);
  EXPECT_TRUE(ex & WS_EX_TOOLWINDOW);
  EXPECT_TRUE(ex & WS_EX_NOACTIVATE);
  EXPECT_FALSE(ex & WS_EX_APPWINDOW);
  wchar_t text[128] = {};
  GetClassNameW(window, text, 128);
  EXPECT_EQ(std::wstring(text), names.window_class);
  GetWindowTextW(window, text, 128);
  EXPECT_EQ(std::wstring(text), names.window_title);

  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, names.mutex.c_str());
  EXPECT_NE(mutex, nullptr);
  if (mutex) CloseHandle(mutex);
}

TEST(Win32SingleInstanceTest, OtherTagsAreAnsweredAndIgnored) {
  std::string id = test_id();
  Probe first = start_probe(id, {});
  ASSERT_EQ(first.role, "running");
  InstanceNames names = instance_names(id);
  HWND window =
      FindWindowW(names.window_class.c_str(), names.window_title.c_str());
  ASSERT_NE(window, nullptr);

  const char text[] = "C:\\w|p.exe|ignored.kvpack";
  COPYDATASTRUCT data{7, sizeof text, const_cast<char*>(text)};
  DWORD_PTR answer = 0;
  ASSERT_NE(SendMessageTimeoutW(window, WM_COPYDATA, 0,
                                reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                                10'000, &answer),
            0);
  EXPECT_EQ(answer, 1u);

  // The next line the running side prints is the real hand-over's.
  Probe second = start_probe(id, {L"b.kvpack"});
  EXPECT_EQ(second.role, "handed-over");
  std::optional<std::string> line =
      first.child->read_line(milliseconds(20'000));
  ASSERT_TRUE(line);
  EXPECT_EQ(line->find("ignored"), std::string::npos) << *line;
  EXPECT_NE(line->find("b.kvpack"), std::string::npos) << *line;
}

TEST(Win32SingleInstanceTest, SendsTheExactTextWithItsTag) {
  std::string id = test_id();
  TempFolder work;
  FakeRunningInstance running(id);
  // A lone surrogate can't be UTF-8: it arrives as U+FFFD.
  std::wstring lone(1, static_cast<wchar_t>(0xD800));
  WinChildSpec spec;
  spec.argv = {probe_path(), L"x.kvpack", L"\u00e9" + lone};
  spec.env = {{L"KV_PROBE_ID", widen(id)}};
  spec.cwd = work.path();
  WinChild second(spec);
  ASSERT_TRUE(running.receive(milliseconds(20'000)));
  EXPECT_EQ(second.read_line(milliseconds(20'000)), "handed-over");
  EXPECT_EQ(second.wait(milliseconds(20'000)), 0u);

  EXPECT_EQ(running.tag(), 1542u);
  std::string expected =
      narrow(work.path().wstring()) + "|" + narrow(probe_path()) +
      "|x.kvpack|\xc3\xa9\xef\xbf\xbd" + std::string(1, '\0');
  EXPECT_EQ(running.bytes(), expected);
}

TEST(Win32SingleInstanceTest, UnansweredHandOverEndsAtTheBound) {
  std::string id = test_id();
  // The window exists but its thread never pumps messages.
  FakeRunningInstance hung(id);
  auto start = Clock::now();
  Probe second = start_probe(id, {L"x.kvpack"}, 300);
  EXPECT_EQ(second.role, "handed-over");
  EXPECT_EQ(second.child->wait(milliseconds(20'000)), 0u);
  auto took = Clock::now() - start;
  EXPECT_GE(took, milliseconds(300));
  EXPECT_LT(took, milliseconds(8'000));  // well below the real 10 s bound
}

TEST(Win32SingleInstanceTest, MutexWithoutWindowRunsSeparatelyAtTheBound) {
  std::string id = test_id();
  FakeRunningInstance starting(id, /*with_window=*/false);
  auto start = Clock::now();
  Probe second = start_probe(id, {L"x.kvpack"}, 300);
  EXPECT_EQ(second.role, "separate");
  // It kept looking until the bound, no longer.
  auto took = Clock::now() - start;
  EXPECT_GE(took, milliseconds(300));
  EXPECT_LT(took, milliseconds(8'000));
  second.child->close_stdin();
  // A separate instance made no hand-over window of its own.
  InstanceNames names = instance_names(id);
  EXPECT_EQ(FindWindowW(names.window_class.c_str(), names.window_title.c_str()),
            nullptr);
}

// The running instance makes its mutex a moment before its window: a start
// in between hands over once the window is there, within the bound.
TEST(Win32SingleInstanceTest, HandsOverOnceTheWindowAppears) {
  std::string id = test_id();
  FakeRunningInstance starting(id, /*with_window=*/false);
  WinChildSpec spec;
  spec.argv = {probe_path(), L"late.kvpack"};
  spec.env = {{L"KV_PROBE_ID", widen(id)}};
  WinChild second(spec);
  // Long enough that the probe has looked for the window, and more than
  // once.
  Sleep(300);
  starting.open_window();
  ASSERT_TRUE(starting.receive(milliseconds(20'000)));
  EXPECT_EQ(second.read_line(milliseconds(20'000)), "handed-over");
  EXPECT_EQ(second.wait(milliseconds(20'000)), 0u);
  EXPECT_EQ(starting.tag(), 1542u);
  EXPECT_NE(starting.bytes().find("|late.kvpack"), std::string::npos);
}

// An ending instance destroys its window a moment before it lets go of the
// mutex: a start in between makes the mutex once it is gone and runs in
// its place.
TEST(Win32SingleInstanceTest, TakesTheMutexOnceItIsGone) {
  std::string id = test_id();
  auto ending = std::make_unique<FakeRunningInstance>(id, false);
  WinChildSpec spec;
  spec.argv = {probe_path(), L"x.kvpack"};
  spec.env = {{L"KV_PROBE_ID", widen(id)}};
  WinChild second(spec);
  Sleep(300);
  ending->release_mutex();
  EXPECT_EQ(second.read_line(milliseconds(20'000)), "running");
  Probe third = start_probe(id, {L"y.kvpack"});
  EXPECT_EQ(third.role, "handed-over");
  std::optional<std::string> line = second.read_line(milliseconds(20'000));
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("y.kvpack"), std::string::npos) << *line;
  second.close_stdin();
}

TEST(HandoverTextTest, BuildsAndParses) {
  struct Case {
    std::string bytes;
    std::string folder;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"", "", {}},
      {std::string("C:\\w|m.exe|a\0|junk", 18), "C:\\w", {"m.exe", "a"}},
      {"w|p|", "w", {"p", ""}},
      {"w", "w", {}},
      {"w|\xc3(", "w", {"\xef\xbf\xbd("}},
  };
  for (const Case& c : cases) {
    Handover h = parse_handover(c.bytes);
    EXPECT_EQ(h.working_folder, c.folder) << c.bytes;
    EXPECT_EQ(h.arguments, c.arguments) << c.bytes;
  }
  std::string args[] = {"C:\\p.exe", "a|b", "\xc3\xa9"};
  EXPECT_EQ(handover_text(L"C:\\w", args),
            std::string("C:\\w|C:\\p.exe|a|b|\xc3\xa9\0", 21));
  EXPECT_EQ(handover_text(L"", {}), std::string("|\0", 2));
}

}  // namespace
}  // namespace kv::testing
