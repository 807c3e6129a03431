// Finding the installed WebView2 runtime without the SDK's loader file, the
// way that loader finds it: the documented environment override, then the
// updater's registrations of each release channel, then the runtime's
// browser library, whose entry point makes the environment.
#ifndef KESTROVA_SHELL_WIN32_WEBVIEW2_RUNTIME_H_
#define KESTROVA_SHELL_WIN32_WEBVIEW2_RUNTIME_H_

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/win32/view_failure.h"
#include "shell/win32/webview2.h"

namespace kv {

// The updater's client ids of the runtime's release channels, most stable
// first: the WebView2 Runtime itself, then the Beta, Dev and Canary builds
// of Edge, which serve as runtimes too.
inline constexpr const wchar_t* kRuntimeChannels[] = {
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
    L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",
    L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",
};

// One registered installation: the folder of one version of the runtime
// (it holds EBWebView\x64\EmbeddedBrowserWebView.dll) and that version.
struct RuntimeRegistration {
  std::wstring version_folder;
  std::wstring version;  // "120.0.2210.91"
};

// The registrations in the order the shell tries them. For each channel in
// kRuntimeChannels' order: first what the runtime's loader reads, the
// value EBWebView of Software\Microsoft\EdgeUpdate\ClientState\{channel}
// in the 32-bit registry view, per machine then per user (the value is the
// version folder, named after its version); then, as a fallback, the
// values location and pv of ...\EdgeUpdate\Clients\{channel} (the version
// folder is location\pv), per machine in the 32-bit then the 64-bit view,
// then per user. Entries without a version, or with "0.0.0.0", are left
// out.
std::vector<RuntimeRegistration> runtime_registrations();

// The browser library inside `folder`: a version folder, or a fixed-version
// runtime's folder, which holds the same files.
std::wstring runtime_library(const std::wstring& folder);

// The folder that WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names, as the loader
// takes it: a relative `value` is relative to `program_folder`, the
// program's own folder (not the working folder).
std::wstring fixed_runtime_folder(const std::wstring& value,
                                  const std::wstring& program_folder);

struct WebView2Runtime {
  std::wstring library;  // ...\EBWebView\x64\EmbeddedBrowserWebView.dll
  std::wstring version;  // what the options name as the compatible version
  int kind = webview2::kRuntimeInstalled;
};

// The runtime to use: the folder named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
// when that is set, else the first registration whose library exists.
// nullopt when there is none: the runtime is missing.
std::optional<WebView2Runtime> find_webview2_runtime();

// Loads the runtime's library and starts making an environment that keeps
// its data in `user_data_folder`; `handler` is called later from the
// message loop. Fails with the step that failed and its code: the library
// can't be loaded, has no entry point, or the call is refused.
ViewResult<void> create_environment(
    const WebView2Runtime& runtime, const std::wstring& user_data_folder,
    webview2::ICoreWebView2EnvironmentOptions* options,
    webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*
        handler);

}  // namespace kv

#endif  // KESTROVA_SHELL_WIN32_WEBVIEW2_RUNTIME_H_
