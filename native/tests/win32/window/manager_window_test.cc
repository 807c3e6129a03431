// The real program under Wine, which has no WebView2 runtime: the window
// "main" opens with its title, size and colour, the "Error" dialog
// says that the runtime is missing, a later start hands over meanwhile and
// ends with 0, and closing the dialog ends the program with its fatal
// message. One test, since every start of the program shares its single
// instance.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/win32/wide.h"
#include "gtest/gtest.h"
#include "support/win32_testing.h"
#include "support/win_child.h"
#include "window/window_testing.h"

namespace kv::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Writes what the screen shows of `rect` as a 24-bit BMP file.
void save_screenshot(const RECT& rect, const std::filesystem::path& file) {
  int w = rect.right - rect.left, h = rect.bottom - rect.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 24, BI_RGB};
  void* bits = nullptr;
  HBITMAP bitmap =
      CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, w, h, screen, rect.left, rect.top, SRCCOPY);
  SelectObject(memory, old);
  DWORD row = static_cast<DWORD>((w * 3 + 3) & ~3);
  BITMAPFILEHEADER header{};
  header.bfType = 0x4d42;
  header.bfOffBits = sizeof header + sizeof(BITMAPINFOHEADER);
  header.bfSize = header.bfOffBits + row * h;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&header), sizeof header);
  out.write(reinterpret_cast<const char*>(&info.bmiHeader),
            sizeof(BITMAPINFOHEADER));
  out.write(static_cast<const char*>(bits), row * h);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

// A window of the test's own, to take the foreground from the program.
class OtherWindow {
 public:
  OtherWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"kv-test-other-window";
    RegisterClassW(&wc);
    window_ =
        CreateWindowExW(0, wc.lpszClassName, L"Other", WS_OVERLAPPEDWINDOW, 0,
                        0, 300, 200, nullptr, nullptr, wc.hInstance, nullptr);
    ShowWindow(window_, SW_SHOW);
    SetForegroundWindow(window_);
    pump();
  }
  ~OtherWindow() { DestroyWindow(window_); }
  HWND get() const { return window_; }
  static void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }

 private:
  HWND window_ = nullptr;
};

// Waits up to `bound` for `window` to be the foreground window.
bool comes_to_front(HWND window, milliseconds bound) {
  auto deadline = Clock::now() + bound;
  while (Clock::now() < deadline) {
    if (GetForegroundWindow() == window) return true;
    OtherWindow::pump();
    Sleep(50);
  }
  return false;
}

void press_return() {
  INPUT keys[2] = {};
  keys[0].type = keys[1].type = INPUT_KEYBOARD;
  keys[0].ki.wVk = keys[1].ki.wVk = VK_RETURN;
  keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, keys, sizeof(INPUT));
}

TEST(ManagerWindowTest, WithoutRuntimeShowsErrorThenEndsWithItsMessage) {
  TempFolder data;
  RuntimeRegistry no_registered_runtime;
  ScopedEnv no_fixed_runtime("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                             std::nullopt);
  WinChildSpec spec;
  spec.argv = {manager_exe().wstring()};
  spec.env = {{L"LOCALAPPDATA", data.path().wstring()}};
  WinChild first(spec);
  ASSERT_TRUE(first.started());

  HWND window =
      wait_for_window(first.pid(), L"Kestrova Manager", milliseconds(30'000));
  ASSERT_NE(window, nullptr);
  HWND error = wait_for_window(first.pid(), L"Error", milliseconds(30'000));
  ASSERT_NE(error, nullptr) << "no \"Error\" dialog";
  EXPECT_EQ(GetWindow(error, GW_OWNER), window);

  // The window is per-monitor DPI aware, so Windows never stretches it.
  // (Wine 8 knows no version 2 and makes every process per-monitor aware,
  // so this holds here whatever the program asks for; the asking is
  // checked in dpi_test.cc.)
  EXPECT_EQ(
      GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(window)),
      DPI_AWARENESS_PER_MONITOR_AWARE);

  // The window "main": 1040 by 760 inside, centred on the work area.
  RECT client{}, outer{}, work{};
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, 1040);
  EXPECT_EQ(client.bottom, 760);
  GetWindowRect(window, &outer);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_NEAR((outer.left + outer.right) / 2, (work.left + work.right) / 2, 1);
  EXPECT_NEAR((outer.top + outer.bottom) / 2, (work.top + work.bottom) / 2, 1);

  // Before any page paints, the window shows #0b0b0d.
  POINT inside{20, 20};
  ClientToScreen(window, &inside);
  HDC screen = GetDC(nullptr);
  COLORREF colour = GetPixel(screen, inside.x, inside.y);
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(colour, RGB(0x0b, 0x0b, 0x0d));

  // (Its icon is checked from the X server's side, by
  // check_window_icon.py: Wine answers no other process's WM_GETICON.)

  // It can't be made smaller than 760 by 560 inside.
  SetWindowPos(window, nullptr, 0, 0, 200, 150, SWP_NOMOVE | SWP_NOZORDER);
  GetClientRect(window, &client);
  EXPECT_GE(client.right, 760);
  EXPECT_GE(client.bottom, 560);

  // The dialog says what is missing and where to get it.
  std::wstring said = child_texts(error);
  EXPECT_NE(said.find(L"WebView2 Runtime is missing"), std::wstring::npos)
      << narrow(said);
  EXPECT_NE(
      said.find(L"https://developer.microsoft.com/microsoft-edge/webview2/"),
      std::wstring::npos)
      << narrow(said);

  RECT dialog{};
  GetWindowRect(error, &dialog);
  save_screenshot(dialog, std::filesystem::path(KV_BINARY_DIR) / "screenshots" /
                              "windows-runtime-missing.bmp");

  // Another window has the keyboard when a later start hands over, a path
  // with non-ASCII letters among its arguments, and ends with 0 well within
  // the bound.
  OtherWindow other;
  std::filesystem::path pack =
      data.write("Fe\u0301u z\u00e9\u4e2d.kvpack", "x");
  WinChildSpec later = spec;
  later.argv.push_back(pack.wstring());
  auto start = Clock::now();
  WinChild second(later);
  EXPECT_EQ(second.wait(milliseconds(20'000)), 0u);
  EXPECT_LT(Clock::now() - start, milliseconds(8'000));

  // The dialog, not the window it disables, comes to the front and takes
  // the keyboard: Return closes it, which ends the program with the fatal
  // message.
  EXPECT_TRUE(comes_to_front(error, milliseconds(5'000)))
      << "in front: " << GetForegroundWindow() << ", window " << window
      << ", dialog " << error;
  press_return();
  std::optional<DWORD> code = first.wait(milliseconds(10'000));
  if (!code) {
    ADD_FAILURE() << "Return did not close the dialog";
    PostMessageW(error, WM_CLOSE, 0, 0);
    code = first.wait(milliseconds(20'000));
  }
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0u);
  EXPECT_EQ(first_error_line(first),
            "The Microsoft Edge WebView2 Runtime is missing. Please install it "
            "from https://developer.microsoft.com/microsoft-edge/webview2/ and "
            "start Kestrova Manager again.");
}

// With a runtime folder named but an environment that can't be made, the
// shell calls the runtime's entry point the documented loader's way, shows
// its "Error" dialog only once the runtime's callback has returned, names
// what failed there, and ends with the same words.
TEST(ManagerWindowTest, EnvironmentFailureIsReportedAfterTheDialog) {
  TempFolder data;
  std::filesystem::path record = data.path() / "record.txt";
  WinChild program(start_with_stand_in(data.path(), record));
  ASSERT_TRUE(program.started());
  HWND error = wait_for_window(program.pid(), L"Error", milliseconds(30'000));
  ASSERT_NE(error, nullptr) << "no \"Error\" dialog";

  std::optional<std::string> calls = read_file(record);
  ASSERT_TRUE(calls);
  std::string data_folder =
      narrow(data.path().wstring()) + "\\Kestrova\\WebView2";
  std::string library = narrow((test_bin_dir() / "fake-webview2" / "EBWebView" /
                                "x64" / "EmbeddedBrowserWebView.dll")
                                   .wstring());
  EXPECT_EQ(*calls, "library=" + library +
                        "\ncheck=1\nkind=1\ndata=" + data_folder +
                        "\nversion=86.0.616.0\nlanguage=\nreturned=1\n")
      << "the dialog must open only after the runtime's callback returned";
  EXPECT_TRUE(
      std::filesystem::is_directory(data.path() / "Kestrova" / "WebView2"));

  std::string said = narrow(child_texts(error));
  EXPECT_NE(said.find("The Microsoft Edge WebView2 Runtime was found, but the "
                      "environment can't be made: "),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("(0x80070002)"), std::string::npos) << said;
  EXPECT_EQ(said.find("missing"), std::string::npos) << said;

  PostMessageW(error, WM_CLOSE, 0, 0);
  std::optional<DWORD> code = program.wait(milliseconds(20'000));
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0u);
  std::string err = first_error_line(program);
  EXPECT_NE(err.find("The Microsoft Edge WebView2 Runtime was found, but the "
                     "environment can't be made: "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("(0x80070002)"), std::string::npos) << err;
}

// With a stand-in runtime that makes the view and plays a page, the whole
// road of a drop runs: the page listens, the bridge script's drag reports
// become "drag" true, "drag" false and "open-files" with every dropped path
// in order (a folder and a text file too), a command is answered, and
// closing the window closes the view.
TEST(ManagerWindowTest, TheDropOfThePageReachesItsListeners) {
  TempFolder data;
  RuntimeRegistry no_registered_runtime;
  std::filesystem::path record = data.path() / "record.txt";
  const std::vector<std::string> dropped = {"C:\\Packs\\Alpha.kvpack",
                                            "D:\\Fe\u0301u z\u00e9\u4e2d",
                                            "D:\\notes.txt"};
  std::wstring drop;
  for (const std::string& p : dropped) {
    if (!drop.empty()) drop += L'|';
    drop += widen(p);
  }
  WinChildSpec spec = start_with_stand_in(data.path(), record);
  spec.env[L"KV_FAKE_WEBVIEW2_MODE"] = L"view";
  spec.env[L"KV_FAKE_WEBVIEW2_DROP"] = drop;
  WinChild program(spec);
  ASSERT_TRUE(program.started());
  std::string open_files = "posted=e[\"open-files\",[";
  for (size_t i = 0; i < dropped.size(); ++i) {
    if (i > 0) open_files += ',';
    open_files += json_string(dropped[i]);
  }
  open_files += "]]\n";

  std::string r;
  auto deadline = Clock::now() + milliseconds(30'000);
  while (Clock::now() < deadline) {
    r = read_file(record).value_or("");
    if (r.find(open_files) != std::string::npos) break;
    Sleep(50);
  }
  size_t drag_true = r.find("posted=e[\"drag\",true]\n");
  size_t drag_false = r.find("posted=e[\"drag\",false]\n");
  size_t files = r.find(open_files);
  ASSERT_NE(files, std::string::npos) << r;
  ASSERT_NE(drag_true, std::string::npos) << r;
  ASSERT_NE(drag_false, std::string::npos) << r;
  EXPECT_LT(drag_true, drag_false) << r;
  EXPECT_LT(drag_false, files) << r;
  // Sent once each: the drop another page reported went nowhere.
  EXPECT_EQ(r.find("posted=e[\"drag\",false]", drag_false + 1),
            std::string::npos)
      << r;
  EXPECT_NE(r.find("posted=a1:rnull\n"), std::string::npos) << r;
  EXPECT_NE(r.find("posted=a2:rnull\n"), std::string::npos) << r;
  EXPECT_NE(r.find("posted=a3:r[]\n"), std::string::npos) << r;

  HWND window =
      wait_for_window(program.pid(), L"Kestrova Manager", milliseconds(5'000));
  ASSERT_NE(window, nullptr);
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(program.wait(milliseconds(20'000)), 0u) << program.error_output();
  EXPECT_NE(read_file(record).value_or("").find("controller=closed\n"),
            std::string::npos);
}

}  // namespace
}  // namespace kv::testing
