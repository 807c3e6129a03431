/*
 * Finds a WebView2 runtime and starts an environment from its browser library without the SDK's
 * loader. find_webview2_runtime honours WEBVIEW2_BROWSER_EXECUTABLE_FOLDER first and then looks at
 * nothing else. Without that variable it walks runtime_registrations, which builds a list from the
 * updater's registry keys for each channel, and takes the first entry whose library file exists.
 * create_environment then loads that library and calls its entry point with the runtime's kind.
 * The text helpers below return an empty string on any failure, so callers only test for
 * emptiness.
 */
#include "shell/win32/webview2_runtime.h"

#include <shlwapi.h>
#include <windows.h>

#include <filesystem>

#include "bridge/folders.h"
#include "core/win32/wide.h"

namespace kv {
namespace {

// The version of the first WebView2 runtime: what the options name as the
// compatible one when the runtime's own can't be read.
constexpr wchar_t kOldestRuntimeVersion[] = L"86.0.616.0";

// A version folder of this name is what the updater leaves while it has no
// usable version: no runtime.
constexpr wchar_t kNoVersion[] = L"0.0.0.0";

// The trailing backslash lets "ClientState\\" and "Clients\\" be appended directly.
constexpr wchar_t kUpdaterKey[] = L"Software\\Microsoft\\EdgeUpdate\\";

// A text value of `key` in the registry view `view` (KEY_WOW64_32KEY or
// KEY_WOW64_64KEY), or "".
std::wstring registry_text(HKEY root, const std::wstring& key, REGSAM view,
                           const wchar_t* name) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &opened) !=
      ERROR_SUCCESS)
    return {};
  std::wstring value;
  DWORD bytes = 0;
  // The first call passes no buffer and only learns the size in bytes, terminator included; a size
  // under one wchar_t means an empty value and leaves "".
  if (RegGetValueW(opened, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr,
                   &bytes) == ERROR_SUCCESS &&
      bytes >= sizeof(wchar_t)) {
    value.assign(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(opened, nullptr, name, RRF_RT_REG_SZ, nullptr,
                     value.data(), &bytes) == ERROR_SUCCESS)
      value.resize(wcsnlen(value.c_str(), value.size()));
    else
      value.clear();
  }
  // Reached on every path after a successful open, so the key is always closed.
  RegCloseKey(opened);
  return value;
}

bool is_file(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring without_trailing_separators(std::wstring path) {
  while (path.size() > 1 && is_separator(path.back())) path.pop_back();
  return path;
}

std::wstring joined(std::wstring folder, const std::wstring& name) {
  // An empty folder yields `name` alone, with no leading separator.
  if (!folder.empty() && !is_separator(folder.back())) folder += L'\\';
  return folder + name;
}

// The last component of a folder path: a version folder's version.
std::wstring last_component(const std::wstring& folder) {
  std::wstring trimmed = without_trailing_separators(folder);
  size_t cut = trimmed.find_last_of(L"\\/");
  // For example, "C:\\rt\\120.0.2210.91\\" gives "120.0.2210.91"; an empty folder gives "".
  return cut == std::wstring::npos ? trimmed : trimmed.substr(cut + 1);
}

std::wstring environment_text(const wchar_t* name) {
  // With no buffer the call returns the size including the terminator; 0 means unset or empty.
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  DWORD got = GetEnvironmentVariableW(name, value.data(), n);
  // On success `got` excludes the terminator, e.g. "C:\\rt" has n=6 and got=5. A result not below
  // n means the variable grew meanwhile, and the value is dropped.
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
  // Each 32-bit half holds two 16-bit parts. For example, dwFileVersionMS 0x00780000 gives
  // "120.0".
  return std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
         std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
         std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." +
         std::to_wstring(LOWORD(fixed->dwFileVersionLS));
}

void add_if_usable(std::vector<RuntimeRegistration>& found,
                   RuntimeRegistration r) {
  if (r.version_folder.empty() || r.version.empty() || r.version == kNoVersion)
    return;
  found.push_back(std::move(r));
}

}  // namespace

std::vector<RuntimeRegistration> runtime_registrations() {
  struct Place {
    HKEY root;
    REGSAM view;
  };
  // What the loader reads: per machine, then per user, both in the 32-bit
  // view (where the 32-bit updater writes).
  const Place loader_places[] = {{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY},
                                 {HKEY_CURRENT_USER, KEY_WOW64_32KEY}};
  // The installers' "installed" keys, in either view.
  const Place client_places[] = {{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY},
                                 {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY},
                                 {HKEY_CURRENT_USER, KEY_WOW64_32KEY}};
  std::vector<RuntimeRegistration> found;
  // Order is priority: channel first, then place. The same folder can be listed more than once;
  // duplicates are kept.
  for (const wchar_t* channel : kRuntimeChannels) {
    std::wstring state = std::wstring(kUpdaterKey) + L"ClientState\\" + channel;
    for (const Place& p : loader_places) {
      std::wstring folder = registry_text(p.root, state, p.view, L"EBWebView");
      add_if_usable(found, {folder, last_component(folder)});
    }
    std::wstring client = std::wstring(kUpdaterKey) + L"Clients\\" + channel;
    for (const Place& p : client_places) {
      std::wstring location =
          registry_text(p.root, client, p.view, L"location");
      std::wstring version = registry_text(p.root, client, p.view, L"pv");
      // This check is needed. Without it, joined("", pv) would yield pv alone, a relative folder
      // that add_if_usable would accept.
      if (location.empty()) continue;
      // If pv is empty, the version is empty too and the entry is dropped.
      add_if_usable(found, {joined(location, version), version});
    }
  }
  return found;
}

std::wstring runtime_library(const std::wstring& folder) {
  return joined(folder, L"EBWebView\\x64\\EmbeddedBrowserWebView.dll");
}

std::wstring fixed_runtime_folder(const std::wstring& value,
                                  const std::wstring& program_folder) {
  if (!PathIsRelativeW(value.c_str())) return value;
  // For example, program folder C:\\app and value "..\\rt" give C:\\rt. With an empty program
  // folder, only the normalized relative value remains.
  return (std::filesystem::path(program_folder) / value)
      .lexically_normal()
      .wstring();
}

std::optional<WebView2Runtime> find_webview2_runtime() {
  // The documented override: a fixed-version runtime in that folder.
  std::wstring fixed = environment_text(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
  if (!fixed.empty()) {
    std::optional<std::filesystem::path> program = executable_dir();
    std::wstring folder = fixed_runtime_folder(
        fixed, program ? program->wstring() : std::wstring());
    WebView2Runtime r;
    r.library = runtime_library(folder);
    r.kind = webview2::kRuntimeFixed;
    r.version = file_version(joined(folder, L"msedgewebview2.exe"));
    // Every runtime is at least as new as the first release of WebView2.
    if (r.version.empty()) r.version = kOldestRuntimeVersion;
    // A missing library here returns nullopt without trying the registrations.
    if (is_file(r.library)) return r;
    return std::nullopt;
  }
  for (const RuntimeRegistration& reg : runtime_registrations()) {
    WebView2Runtime r;
    r.library = runtime_library(reg.version_folder);
    r.version = reg.version;
    r.kind = webview2::kRuntimeInstalled;
    if (is_file(r.library)) return r;
  }
  return std::nullopt;
}

ViewResult<void> create_environment(
    const WebView2Runtime& runtime, const std::wstring& user_data_folder,
    webview2::ICoreWebView2EnvironmentOptions* options,
    webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*
        handler) {
  // The path is absolute, so this flag makes the library's own dependencies resolve from its
  // folder.
  HMODULE library = LoadLibraryExW(runtime.library.c_str(), nullptr,
                                   LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!library) {
    // The error is read at once, before any other call can overwrite it.
    HRESULT error = HRESULT_FROM_WIN32(GetLastError());
    return ViewFail(
        "its library " + narrow(runtime.library) + " can't be loaded", error);
  }
  // The cast goes through void* to turn the untyped FARPROC into the typed entry point.
  auto create = reinterpret_cast<webview2::CreateEnvironmentInternal>(
      reinterpret_cast<void*>(GetProcAddress(
          library, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (!create)
    return ViewFail("its library " + narrow(runtime.library) +
                        " has no entry point for making a web view",
                    HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
  HRESULT hr =
      create(TRUE, runtime.kind, user_data_folder.c_str(), options, handler);
  // Success only means the request was accepted; the environment itself reaches `handler` later.
  if (FAILED(hr)) return ViewFail("the environment can't be made", hr);
  return {};
}

}  // namespace kv
