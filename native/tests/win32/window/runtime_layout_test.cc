// Which runtime the real program loads: stand-ins of the runtime's browser
// library registered in each of the layouts that the runtime's own loader
// reads (and the installers' keys as the fallback), with the environment
// override, and the "Error" dialog's words when none is usable or the one
// found fails.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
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
namespace fs = std::filesystem;

constexpr wchar_t kStable[] = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kBeta[] = L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
constexpr wchar_t kDev[] = L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}";
constexpr wchar_t kCanary[] = L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}";

std::wstring client_state(const wchar_t* channel) {
  return std::wstring(L"ClientState\\") + channel;
}
std::wstring clients(const wchar_t* channel) {
  return std::wstring(L"Clients\\") + channel;
}

// What one start of the program did: the library the stand-in was loaded
// from (empty when none was), the "Error" dialog's words and the fatal
// line.
struct Start {
  std::string library;
  std::string record;
  std::string dialog;
  std::string fatal;
};

class RuntimeLayoutTest : public ::testing::Test {
 protected:
  // Starts the program with `env` added and waits for its "Error" dialog
  // (the stand-in fails, and without a runtime the program says so). With
  // Ending::kCloseDialog it then closes the dialog and waits for the fatal
  // line; with kEnd it ends the program at once (closing windows costs
  // Wine seconds under a display without a window manager).
  enum class Ending { kEnd, kCloseDialog };
  Start start(std::map<std::wstring, std::wstring> env = {},
              std::optional<fs::path> cwd = std::nullopt,
              Ending ending = Ending::kEnd) {
    fs::path record = data_.path() / "record.txt";
    fs::remove(record);
    WinChildSpec spec;
    spec.argv = {manager_exe().wstring()};
    spec.cwd = cwd;
    spec.env = std::move(env);
    spec.env[L"LOCALAPPDATA"] = data_.path().wstring();
    spec.env[L"KV_FAKE_WEBVIEW2_RECORD"] = record.wstring();
    WinChild program(spec);
    Start seen;
    if (!program.started()) {
      ADD_FAILURE() << "the program did not start";
      return seen;
    }
    HWND error = wait_for_window(program.pid(), L"Error", milliseconds(30'000));
    if (!error) {
      ADD_FAILURE() << "no \"Error\" dialog";
      return seen;
    }
    seen.dialog = narrow(child_texts(error));
    if (std::optional<std::string> r = read_file(record)) {
      seen.record = *r;
      size_t at = r->find("library=");
      if (at != std::string::npos)
        seen.library = r->substr(at + 8, r->find('\n', at) - at - 8);
    }
    if (ending == Ending::kCloseDialog) {
      PostMessageW(error, WM_CLOSE, 0, 0);
      std::optional<DWORD> code = program.wait(milliseconds(20'000));
      EXPECT_TRUE(code && *code != 0);
      seen.fatal = first_error_line(program);
    }
    return seen;
  }

  // A version folder with the stand-in in it: `name` under the test's
  // folder, then the version.
  fs::path version_folder(const std::string& name, const std::string& version,
                          bool with_library = true) {
    fs::path folder = data_ / (name + "/" + version);
    fs::create_directories(folder);
    if (with_library) place_stand_in(folder);
    return folder;
  }

  static std::string library_in(const fs::path& folder) {
    return narrow((folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll")
                      .wstring());
  }

  TempFolder data_;
  RuntimeRegistry registry_;
  ScopedEnv no_fixed_runtime_{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                              std::nullopt};
};

TEST_F(RuntimeLayoutTest, LoaderKeysComeFirstPerMachineThenPerUser) {
  fs::path machine = version_folder("machine", "120.0.2210.91");
  fs::path user = version_folder("user", "121.0.1.0");
  fs::path installed = version_folder("installed", "122.0.1.0");
  registry_.set(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, client_state(kStable),
                L"EBWebView", machine.wstring());
  registry_.set(HKEY_CURRENT_USER, KEY_WOW64_32KEY, client_state(kStable),
                L"EBWebView", user.wstring());
  registry_.set(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, clients(kStable),
                L"location", installed.parent_path().wstring());
  registry_.set(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, clients(kStable), L"pv",
                L"122.0.1.0");
  // The per-machine key is in the 32-bit view only, where the 32-bit
  // updater writes it.
  ASSERT_FALSE(RuntimeRegistry::exists(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY,
                                       client_state(kStable)));

  Start first = start();
  EXPECT_EQ(first.library, library_in(machine));
  // The version named as the compatible one is the folder's.
  EXPECT_NE(first.record.find("\nkind=0\n"), std::string::npos) << first.record;
  EXPECT_NE(first.record.find("\nversion=120.0.2210.91\n"), std::string::npos)
      << first.record;

  fs::remove_all(machine / "EBWebView");  // that folder without its library
  EXPECT_EQ(start().library, library_in(user));
}

TEST_F(RuntimeLayoutTest, InstallersKeysAreTheFallback) {
  fs::path installed = version_folder("installed", "122.0.1.0");
  registry_.set(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, clients(kStable),
                L"location", installed.parent_path().wstring() + L"\\");
  registry_.set(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, clients(kStable), L"pv",
                L"122.0.1.0");
  // A loader key that names "0.0.0.0" (the updater's placeholder) or a
  // folder without the library counts as no runtime.
  fs::path placeholder = version_folder("placeholder", "0.0.0.0");
  fs::path empty = version_folder("empty", "123.0.0.1", false);
  registry_.set(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, client_state(kStable),
                L"EBWebView", placeholder.wstring());
  registry_.set(HKEY_CURRENT_USER, KEY_WOW64_32KEY, client_state(kStable),
                L"EBWebView", empty.wstring());

  Start seen = start();
  EXPECT_EQ(seen.library, library_in(installed));
  EXPECT_NE(seen.record.find("\nversion=122.0.1.0\n"), std::string::npos)
      << seen.record;
}

TEST_F(RuntimeLayoutTest, StableChannelComesBeforeThePreviews) {
  // Only a preview channel: its runtime is used.
  fs::path canary = version_folder("canary", "125.0.1.0");
  registry_.set(HKEY_CURRENT_USER, KEY_WOW64_32KEY, client_state(kCanary),
                L"EBWebView", canary.wstring());
  EXPECT_EQ(start().library, library_in(canary));

  // Beta and Dev come before Canary, whatever the registry view or root.
  fs::path dev = version_folder("dev", "124.0.1.0");
  fs::path beta = version_folder("beta", "123.0.1.0");
  registry_.set(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, client_state(kDev),
                L"EBWebView", dev.wstring());
  registry_.set(HKEY_CURRENT_USER, KEY_WOW64_32KEY, client_state(kBeta),
                L"EBWebView", beta.wstring());
  EXPECT_EQ(start().library, library_in(beta));

  // The stable runtime wins, even when only the installers' key has it.
  fs::path stable = version_folder("stable", "122.0.1.0");
  registry_.set(HKEY_CURRENT_USER, KEY_WOW64_32KEY, clients(kStable),
                L"location", stable.parent_path().wstring());
  registry_.set(HKEY_CURRENT_USER, KEY_WOW64_32KEY, clients(kStable), L"pv",
                L"122.0.1.0");
  EXPECT_EQ(start().library, library_in(stable));
}

TEST_F(RuntimeLayoutTest, NoUsableRuntimeIsMissing) {
  fs::path placeholder = version_folder("placeholder", "0.0.0.0");
  fs::path empty = version_folder("empty", "123.0.0.1", false);
  registry_.set(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, client_state(kStable),
                L"EBWebView", placeholder.wstring());
  registry_.set(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, clients(kBeta),
                L"location", empty.parent_path().wstring());
  registry_.set(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, clients(kBeta), L"pv",
                L"123.0.0.1");
  Start seen = start({}, std::nullopt, Ending::kCloseDialog);
  EXPECT_EQ(seen.record, "") << "a stand-in was loaded";
  EXPECT_NE(seen.dialog.find("The Microsoft Edge WebView2 Runtime is missing"),
            std::string::npos)
      << seen.dialog;
  EXPECT_EQ(
      seen.fatal.rfind("The Microsoft Edge WebView2 Runtime is missing", 0), 0u)
      << seen.fatal;
}

TEST_F(RuntimeLayoutTest, RelativeOverrideIsTakenFromTheProgramsFolder) {
  // A registered runtime does not count when the override names a folder.
  fs::path registered = version_folder("registered", "122.0.1.0");
  registry_.set(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, client_state(kStable),
                L"EBWebView", registered.wstring());
  // The same relative folder below the working folder holds a stand-in
  // too, which must not be the one loaded.
  fs::path decoy = data_ / "work/win32-tests/fake-webview2";
  place_stand_in(decoy);
  Start seen = start(
      {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"win32-tests\\fake-webview2"}},
      data_ / "work");
  std::error_code ec;
  EXPECT_TRUE(fs::equivalent(fs::path(widen(seen.library)),
                             test_bin_dir() / "fake-webview2" / "EBWebView" /
                                 "x64" / "EmbeddedBrowserWebView.dll",
                             ec))
      << seen.library;
  EXPECT_NE(seen.record.find("\nkind=1\n"), std::string::npos) << seen.record;
}

// What the dialog and the fatal line say when the runtime that was found
// fails: the step, the cause with its code, never "missing".
TEST_F(RuntimeLayoutTest, FoundButFailedNamesTheFailureAndItsCode) {
  fs::path machine = version_folder("machine", "120.0.2210.91");
  registry_.set(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, client_state(kStable),
                L"EBWebView", machine.wstring());
  std::string data_folder =
      narrow((data_.path() / "Kestrova" / "WebView2").wstring());
  struct Case {
    const wchar_t* variable;
    const wchar_t* code;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {L"KV_FAKE_WEBVIEW2_RESULT",
       L"0x8007139f",
       {"The Microsoft Edge WebView2 Runtime was found, but the environment "
        "can't be made: its data folder " +
            data_folder +
            " is in use by another program with other settings "
            "(0x8007139f).",
        "Close the other program"}},
      {L"KV_FAKE_WEBVIEW2_RESULT",
       L"0x80070005",
       {"but the environment can't be made: access to its data folder " +
            data_folder + " was denied (0x80070005).",
        "may write to that folder"}},
      {L"KV_FAKE_WEBVIEW2_REFUSE",
       L"0x8000ffff",
       {"but the environment can't be made: ", "(0x8000ffff).",
        "if this keeps happening, reinstall the runtime from ",
        "https://developer.microsoft.com/microsoft-edge/webview2/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.code));
    // The fatal line is the dialog's words (view_failure_test.cc); it is
    // read once here.
    bool first = &c == &cases[0];
    Start seen = start({{c.variable, c.code}}, std::nullopt,
                       first ? Ending::kCloseDialog : Ending::kEnd);
    EXPECT_EQ(seen.library, library_in(machine));
    for (const std::string& w : c.words) {
      EXPECT_NE(seen.dialog.find(w), std::string::npos) << seen.dialog;
      if (first) {
        EXPECT_NE(seen.fatal.find(w), std::string::npos) << seen.fatal;
      }
    }
    EXPECT_EQ(seen.dialog.find("missing"), std::string::npos) << seen.dialog;
    if (first) {
      EXPECT_EQ(seen.fatal.find("missing"), std::string::npos) << seen.fatal;
    }
  }
}

}  // namespace
}  // namespace kv::testing
