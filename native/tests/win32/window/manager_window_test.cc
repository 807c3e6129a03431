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

#include "core/win32/wide.h"
#include "gtest/gtest.h"
#include "support/win32_testing.h"
#include "support/win_child.h"

namespace kv::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

std::filesystem::path manager_exe() {
  return std::filesystem::path(KV_BINARY_DIR) / "bin" / "kestrova-manager.exe";
}

struct Found {
  DWORD pid;
  const wchar_t* title;
  HWND window = nullptr;
};

// The visible top-level window of process `pid` titled `title`, waiting
// up to `bound` for it.
HWND wait_for_window(DWORD pid, const wchar_t* title, milliseconds bound) {
  auto deadline = Clock::now() + bound;
  while (Clock::now() < deadline) {
    Found found{pid, title};
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
          auto* f = reinterpret_cast<Found*>(p);
          DWORD owner = 0;
          GetWindowThreadProcessId(w, &owner);
          wchar_t text[256] = {};
          GetWindowTextW(w, text, 256);
          if (owner == f->pid && IsWindowVisible(w) &&
              std::wstring(text) == f->title) {
            f->window = w;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    if (found.window) return found.window;
    Sleep(100);
  }
  return nullptr;
}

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

TEST(ManagerWindowTest, WithoutRuntimeShowsErrorThenEndsWithItsMessage) {
  TempFolder data;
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
  std::wstring said;
  EnumChildWindows(
      error,
      [](HWND child, LPARAM out) -> BOOL {
        wchar_t text[1024] = {};
        GetWindowTextW(child, text, 1024);
        *reinterpret_cast<std::wstring*>(out) += std::wstring(text) + L"\n";
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&said));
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

  // A later start meanwhile hands over, a path with non-ASCII letters
  // among its arguments, and ends with 0 well within the bound.
  std::filesystem::path pack =
      data.write("Fe\u0301u z\u00e9\u4e2d.kvpack", "x");
  WinChildSpec later = spec;
  later.argv.push_back(pack.wstring());
  auto start = Clock::now();
  WinChild second(later);
  EXPECT_EQ(second.wait(milliseconds(20'000)), 0u);
  EXPECT_LT(Clock::now() - start, milliseconds(8'000));

  // Closing the dialog ends the program with the fatal message.
  PostMessageW(error, WM_CLOSE, 0, 0);
  std::optional<DWORD> code = first.wait(milliseconds(20'000));
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0u);
  std::string err;
  for (int i = 0; i < 100; ++i) {
    err = first.error_output();
    if (err.find('\n') != std::string::npos) break;
    Sleep(50);
  }
  EXPECT_NE(err.find("The Microsoft Edge WebView2 Runtime is missing"),
            std::string::npos)
      << err;
}

// With a runtime folder named but an environment that can't be made, the
// shell calls the runtime's entry point the documented loader's way, says
// the same in its "Error" dialog, and ends with the runtime's reason.
TEST(ManagerWindowTest, EnvironmentFailureIsReportedAfterTheDialog) {
  TempFolder data;
  std::filesystem::path record = data.path() / "record.txt";
  WinChildSpec spec;
  spec.argv = {manager_exe().wstring()};
  spec.env = {
      {L"LOCALAPPDATA", data.path().wstring()},
      {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
       (test_bin_dir() / "fake-webview2").wstring()},
      {L"KV_FAKE_WEBVIEW2_RECORD", record.wstring()},
  };
  WinChild program(spec);
  ASSERT_TRUE(program.started());
  HWND error = wait_for_window(program.pid(), L"Error", milliseconds(30'000));
  ASSERT_NE(error, nullptr) << "no \"Error\" dialog";

  std::optional<std::string> calls = read_file(record);
  ASSERT_TRUE(calls);
  std::string data_folder =
      narrow(data.path().wstring()) + "\\Kestrova\\WebView2";
  EXPECT_EQ(*calls, "check=1\nkind=1\ndata=" + data_folder +
                        "\nversion=86.0.616.0\nlanguage=\n");
  EXPECT_TRUE(
      std::filesystem::is_directory(data.path() / "Kestrova" / "WebView2"));

  PostMessageW(error, WM_CLOSE, 0, 0);
  std::optional<DWORD> code = program.wait(milliseconds(20'000));
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0u);
  std::string err;
  for (int i = 0; i < 100; ++i) {
    err = program.error_output();
    if (err.find('\n') != std::string::npos) break;
    Sleep(50);
  }
  EXPECT_NE(err.find("The Microsoft Edge WebView2 Runtime is missing"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("the environment can't be made"), std::string::npos)
      << err;
  EXPECT_NE(err.find("0x80070002"), std::string::npos) << err;
}

}  // namespace
}  // namespace kv::testing
