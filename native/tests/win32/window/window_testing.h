// Helpers of the tests that start the real program's window: finding its
// windows from outside, reading a dialog's words, the registrations of the
// WebView2 runtime and stand-ins of its browser library.
#ifndef KESTROVA_TESTS_WIN32_WINDOW_WINDOW_TESTING_H_
#define KESTROVA_TESTS_WIN32_WINDOW_WINDOW_TESTING_H_

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/win_child.h"

namespace kv::testing {

// bin/kestrova-manager.exe of the build.
std::filesystem::path manager_exe();

// The visible top-level window of process `pid` titled `title`, waiting up
// to `bound` for it; nullptr when none comes.
HWND wait_for_window(DWORD pid, const wchar_t* title,
                     std::chrono::milliseconds bound);

// The texts of `window`'s child windows, one line each.
std::wstring child_texts(HWND window);

// The first line the child writes to standard error, waiting up to 5 s
// for it (a child that ended may still be flushing).
std::string first_error_line(WinChild& child);

// The registrations of the WebView2 runtime and its preview channels
// (Software\Microsoft\EdgeUpdate, per machine in both registry views and
// per user), removed when made and when dropped, so that every test starts
// from a machine without any.
class RuntimeRegistry {
 public:
  RuntimeRegistry();
  ~RuntimeRegistry();
  RuntimeRegistry(const RuntimeRegistry&) = delete;
  RuntimeRegistry& operator=(const RuntimeRegistry&) = delete;

  // Writes the text value `name` of `key` (below the updater's key,
  // Software\Microsoft\EdgeUpdate) under `root` in `view` (KEY_WOW64_32KEY
  // or KEY_WOW64_64KEY).
  void set(HKEY root, REGSAM view, const std::wstring& key, const wchar_t* name,
           const std::wstring& value);
  // Whether `key` exists under `root` in `view`.
  static bool exists(HKEY root, REGSAM view, const std::wstring& key);

 private:
  static void clear();
};

// A start of the program whose data folder is below `data`, with the
// stand-in runtime's folder named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER and
// the stand-in's record at `record`.
WinChildSpec start_with_stand_in(const std::filesystem::path& data,
                                 const std::filesystem::path& record);

// Copies the stand-in browser library into `folder` (a version folder or a
// fixed-version runtime's folder) where the runtime keeps its own:
// folder\EBWebView\x64\EmbeddedBrowserWebView.dll. That path.
std::filesystem::path place_stand_in(const std::filesystem::path& folder);

}  // namespace kv::testing

#endif  // KESTROVA_TESTS_WIN32_WINDOW_WINDOW_TESTING_H_
