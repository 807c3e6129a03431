// Finding the installed WebView2 runtime without the SDK's loader file: the
// runtime's documented registrations and environment override, then its
// browser library, whose entry point makes the environment.
#ifndef KESTROVA_SHELL_WIN32_WEBVIEW2_RUNTIME_H_
#define KESTROVA_SHELL_WIN32_WEBVIEW2_RUNTIME_H_

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "shell/win32/webview2.h"

namespace kv {

struct RuntimeRegistration {
  std::wstring location;  // the runtime's application folder
  std::wstring version;   // "120.0.2210.91"
};

struct WebView2Runtime {
  std::wstring library;  // ...\EBWebView\x64\EmbeddedBrowserWebView.dll
  std::wstring version;  // what the options name as the compatible version
  int kind = webview2::kRuntimeInstalled;
};

// The registrations of the Evergreen runtime in the order the shell tries
// them: per machine (64-bit view of the 32-bit key, then the plain key),
// then per user. Entries without a version, or with "0.0.0.0", are left
// out.
std::vector<RuntimeRegistration> runtime_registrations();

// The browser library inside a runtime folder that holds `version`'s files
// (an empty `version` for a fixed-version folder, which holds them itself).
std::wstring runtime_library(const std::wstring& folder,
                             const std::wstring& version);

// The runtime to use: the folder named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
// when that is set, else the first registration whose library exists.
// nullopt when there is none.
std::optional<WebView2Runtime> find_webview2_runtime();

// Loads the runtime's library and starts making an environment that keeps
// its data in `user_data_folder`; `handler` is called later from the
// message loop. Fails when the library or its entry point can't be had or
// the call is refused.
Result<void> create_environment(
    const WebView2Runtime& runtime, const std::wstring& user_data_folder,
    webview2::ICoreWebView2EnvironmentOptions* options,
    webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*
        handler);

}  // namespace kv

#endif  // KESTROVA_SHELL_WIN32_WEBVIEW2_RUNTIME_H_
