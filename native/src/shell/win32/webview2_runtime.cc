#include "shell/win32/webview2_runtime.h"

#include <windows.h>

#include "core/win32/wide.h"
#include "core/win32/windows_error.h"
#include "shell/win32/system_error.h"

namespace kv {
namespace {

// The version of the first WebView2 runtime: what the options name as the
// compatible one when the runtime's own can't be read.
constexpr wchar_t kOldestRuntimeVersion[] = L"86.0.616.0";

// The Evergreen runtime's client id with the updater.
constexpr wchar_t kClientKey[] =
    L"Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::wstring registry_text(HKEY root, const std::wstring& key,
                           const wchar_t* name) {
  DWORD bytes = 0;
  if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr,
                   &bytes) != ERROR_SUCCESS ||
      bytes < sizeof(wchar_t))
    return {};
  std::wstring value(bytes / sizeof(wchar_t), L'\0');
  if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr,
                   value.data(), &bytes) != ERROR_SUCCESS)
    return {};
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

bool is_file(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring environment_text(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  DWORD got = GetEnvironmentVariableW(name, value.data(), n);
  value.resize(got < n ? got : 0);
  return value;
}

// The file version of `path`, "a.b.c.d", or "".
std::wstring file_version(const std::wstring& path) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<char> block(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return {};
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed),
                      &length) ||
      !fixed)
    return {};
  return std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
         std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
         std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." +
         std::to_wstring(LOWORD(fixed->dwFileVersionLS));
}

}  // namespace

std::vector<RuntimeRegistration> runtime_registrations() {
  struct Place {
    HKEY root;
    std::wstring key;
  };
  const Place places[] = {
      {HKEY_LOCAL_MACHINE,
       std::wstring(L"SOFTWARE\\WOW6432Node\\") + kClientKey},
      {HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\") + kClientKey},
      {HKEY_CURRENT_USER, std::wstring(L"Software\\") + kClientKey},
  };
  std::vector<RuntimeRegistration> found;
  for (const Place& p : places) {
    RuntimeRegistration r{registry_text(p.root, p.key, L"location"),
                          registry_text(p.root, p.key, L"pv")};
    if (r.version.empty() || r.version == L"0.0.0.0") continue;
    found.push_back(std::move(r));
  }
  return found;
}

std::wstring runtime_library(const std::wstring& folder,
                             const std::wstring& version) {
  std::wstring dir = folder;
  if (!dir.empty() && dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
  if (!version.empty()) dir += version + L"\\";
  return dir + L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
}

std::optional<WebView2Runtime> find_webview2_runtime() {
  // The documented override: a fixed-version runtime in that folder.
  std::wstring fixed = environment_text(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
  if (!fixed.empty()) {
    WebView2Runtime r;
    r.library = runtime_library(fixed, L"");
    r.kind = webview2::kRuntimeFixed;
    std::wstring dir = fixed;
    if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
    r.version = file_version(dir + L"msedgewebview2.exe");
    // Every runtime is at least as new as the first release of WebView2.
    if (r.version.empty()) r.version = kOldestRuntimeVersion;
    if (is_file(r.library)) return r;
    return std::nullopt;
  }
  for (const RuntimeRegistration& reg : runtime_registrations()) {
    if (reg.location.empty()) continue;
    WebView2Runtime r;
    r.library = runtime_library(reg.location, reg.version);
    r.version = reg.version;
    r.kind = webview2::kRuntimeInstalled;
    if (is_file(r.library)) return r;
  }
  return std::nullopt;
}

Result<void> create_environment(
    const WebView2Runtime& runtime, const std::wstring& user_data_folder,
    webview2::ICoreWebView2EnvironmentOptions* options,
    webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*
        handler) {
  HMODULE library = LoadLibraryExW(runtime.library.c_str(), nullptr,
                                   LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!library)
    return Fail("Can't load " + narrow(runtime.library) + ": " +
                last_windows_error_text());
  auto create = reinterpret_cast<webview2::CreateEnvironmentInternal>(
      reinterpret_cast<void*>(GetProcAddress(
          library, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (!create)
    return Fail(narrow(runtime.library) +
                " has no entry point for making a web view");
  HRESULT hr =
      create(TRUE, runtime.kind, user_data_folder.c_str(), options, handler);
  if (FAILED(hr))
    return Fail("The web view's environment can't be made: " +
                hresult_text(hr));
  return {};
}

}  // namespace kv
