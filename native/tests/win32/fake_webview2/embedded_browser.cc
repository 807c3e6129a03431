// A stand-in for the WebView2 runtime's browser library, for the tests: it
// records how the shell called its entry point, then, from the caller's
// message loop as the runtime would, reports that the environment can't be
// made. The record goes to the file named by KV_FAKE_WEBVIEW2_RECORD, one
// "name=value" line each, in UTF-8.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "shell/win32/webview2.h"

namespace {

namespace wv = kv::webview2;

wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* pending =
    nullptr;

void write_line(FILE* f, const char* name, const wchar_t* value) {
  char utf8[4096] = {};
  WideCharToMultiByte(CP_UTF8, 0, value ? value : L"", -1, utf8,
                      sizeof utf8 - 1, nullptr, nullptr);
  std::fprintf(f, "%s=%s\n", name, utf8);
}

void CALLBACK report_failure(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  if (!pending) return;
  pending->Invoke(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr);
  pending->Release();
  pending = nullptr;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(
        BOOL check_running_instance, int runtime_kind, LPCWSTR user_data_folder,
        IUnknown* options_unknown,
        wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*
            handler) {
  wchar_t record[MAX_PATH * 2] = {};
  if (!GetEnvironmentVariableW(L"KV_FAKE_WEBVIEW2_RECORD", record,
                               MAX_PATH * 2))
    return E_FAIL;
  FILE* f = _wfopen(record, L"wb");
  if (!f) return E_FAIL;
  std::fprintf(f, "check=%d\nkind=%d\n", check_running_instance ? 1 : 0,
               runtime_kind);
  write_line(f, "data", user_data_folder);
  wv::ICoreWebView2EnvironmentOptions* options = nullptr;
  if (options_unknown &&
      SUCCEEDED(options_unknown->QueryInterface(
          wv::kIidEnvironmentOptions, reinterpret_cast<void**>(&options)))) {
    LPWSTR version = nullptr, language = nullptr;
    options->get_TargetCompatibleBrowserVersion(&version);
    options->get_Language(&language);
    write_line(f, "version", version);
    write_line(f, "language", language);
    CoTaskMemFree(version);
    CoTaskMemFree(language);
    options->Release();
  } else {
    std::fprintf(f, "options=none\n");
  }
  std::fclose(f);
  if (!handler) return E_POINTER;
  handler->AddRef();
  pending = handler;
  SetTimer(nullptr, 0, 10, report_failure);
  return S_OK;
}
