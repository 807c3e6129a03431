/*
 * Helpers for tests that launch the built manager executable. They find its visible top-level
 * window by owner process and exact title, read the texts of a window's child controls, and wait
 * for a child's first standard-error line. RuntimeRegistry wipes the EdgeUpdate key from four
 * root/view places when it is made and when it is dropped, so registrations written with set never
 * outlive one test. start_with_stand_in and place_stand_in point a launch at the fake WebView2
 * folder and copy its browser library where a runtime keeps it.
 */
#include "window/window_testing.h"

#include "gtest/gtest.h"
#include "support/win32_testing.h"

namespace kv::testing {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr wchar_t kUpdater[] = L"Software\\Microsoft\\EdgeUpdate";

// Reaches the EnumWindows callback through LPARAM; window stays null until a window matches.
struct Found {
  DWORD pid;
  const wchar_t* title;
  HWND window = nullptr;
};

}  // namespace

fs::path manager_exe() {
  return fs::path(KV_BINARY_DIR) / "bin" / "kestrova-manager.exe";
}

HWND wait_for_window(DWORD pid, const wchar_t* title,
                     std::chrono::milliseconds bound) {
  auto deadline = Clock::now() + bound;
  // Polls every 50 ms until the deadline; a bound of zero or less returns nullptr without
  // enumerating at all.
  while (Clock::now() < deadline) {
    Found found{pid, title};
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
          auto* f = reinterpret_cast<Found*>(p);
          DWORD owner = 0;
          GetWindowThreadProcessId(w, &owner);
          wchar_t text[256] = {};
          // Titles longer than 255 characters are cut off here, so they never equal a longer
          // `title`.
          GetWindowTextW(w, text, 256);
          if (owner == f->pid && IsWindowVisible(w) &&
              std::wstring(text) == f->title) {
            f->window = w;
            // FALSE stops the enumeration at the first match.
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    if (found.window) return found.window;
    Sleep(50);
  }
  return nullptr;
}

std::wstring child_texts(HWND window) {
  std::wstring said;
  EnumChildWindows(
      window,
      [](HWND child, LPARAM out) -> BOOL {
        wchar_t text[2048] = {};
        GetWindowTextW(child, text, 2048);
        *reinterpret_cast<std::wstring*>(out) += std::wstring(text) + L"\n";
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&said));
  return said;
}

std::string first_error_line(WinChild& child) {
  std::string err;
  // 100 tries of 50 ms make the 5 s bound; with no newline by then, the whole output so far
  // becomes the line.
  for (int i = 0; i < 100; ++i) {
    err = child.error_output();
    if (err.find('\n') != std::string::npos) break;
    Sleep(50);
  }
  std::string line = err.substr(0, err.find('\n'));
  // Drops the CR of a CRLF ending.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

RuntimeRegistry::RuntimeRegistry() { clear(); }
RuntimeRegistry::~RuntimeRegistry() { clear(); }

void RuntimeRegistry::clear() {
  struct Place {
    HKEY root;
    REGSAM view;
  };
  for (Place p : {Place{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY},
                  Place{HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY},
                  Place{HKEY_CURRENT_USER, KEY_WOW64_32KEY},
                  Place{HKEY_CURRENT_USER, KEY_WOW64_64KEY}}) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(p.root, kUpdater, 0, KEY_ALL_ACCESS | p.view, &key) !=
        ERROR_SUCCESS)
      continue;
    // Empties the key first, because RegDeleteKeyExW fails on a key that still has subkeys.
    RegDeleteTreeW(key, nullptr);
    RegCloseKey(key);
    RegDeleteKeyExW(p.root, kUpdater, p.view, 0);
  }
}

void RuntimeRegistry::set(HKEY root, REGSAM view, const std::wstring& key,
                          const wchar_t* name, const std::wstring& value) {
  std::wstring path = std::wstring(kUpdater) + L"\\" + key;
  HKEY opened = nullptr;
  // A failed ASSERT_EQ returns from set only, and the calling test goes on.
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0,
                            KEY_SET_VALUE | view, nullptr, &opened, nullptr),
            ERROR_SUCCESS);
  LONG written = RegSetValueExW(
      opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  // Closed before the check so that a failed write still releases the handle.
  RegCloseKey(opened);
  ASSERT_EQ(written, ERROR_SUCCESS);
}

bool RuntimeRegistry::exists(HKEY root, REGSAM view, const std::wstring& key) {
  std::wstring path = std::wstring(kUpdater) + L"\\" + key;
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | view, &opened) !=
      ERROR_SUCCESS)
    return false;
  RegCloseKey(opened);
  return true;
}

WinChildSpec start_with_stand_in(const fs::path& data, const fs::path& record) {
  WinChildSpec spec;
  spec.argv = {manager_exe().wstring()};
  spec.env = {
      {L"LOCALAPPDATA", data.wstring()},
      {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
       (test_bin_dir() / "fake-webview2").wstring()},
      {L"KV_FAKE_WEBVIEW2_RECORD", record.wstring()},
  };
  return spec;
}

fs::path place_stand_in(const fs::path& folder) {
  fs::path from = test_bin_dir() / "fake-webview2" / "EBWebView" / "x64" /
                  "EmbeddedBrowserWebView.dll";
  fs::path to = folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll";
  fs::create_directories(to.parent_path());
  // Overwriting lets a test place the library again into a folder that already holds it.
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  return to;
}

}  // namespace kv::testing
