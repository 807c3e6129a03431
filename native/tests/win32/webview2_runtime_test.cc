// Where the runtime's browser library lies, and how the environment
// override's folder is taken (the registry layouts run with the real
// program: window/runtime_layout_test.cc).
#include "shell/win32/webview2_runtime.h"

#include "gtest/gtest.h"

namespace kv {
namespace {

TEST(WebView2RuntimeTest, TheLibraryLiesInTheVersionFolder) {
  EXPECT_EQ(runtime_library(L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView"
                            L"\\Application\\120.0.2210.91"),
            L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\"
            L"120.0.2210.91\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
  EXPECT_EQ(runtime_library(L"D:\\runtime\\"),
            L"D:\\runtime\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
}

TEST(WebView2RuntimeTest, ARelativeOverrideIsTheProgramsFolders) {
  struct Case {
    const wchar_t* value;
    const wchar_t* folder;
  };
  const Case cases[] = {
      {L"runtime", L"C:\\Apps\\Kestrova\\runtime"},
      {L".\\fixed\\130.0.1.0", L"C:\\Apps\\Kestrova\\fixed\\130.0.1.0"},
      {L"..\\shared\\WebView2", L"C:\\Apps\\shared\\WebView2"},
      {L"D:\\WebView2\\130.0.1.0", L"D:\\WebView2\\130.0.1.0"},
      {L"\\\\server\\share\\WebView2", L"\\\\server\\share\\WebView2"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fixed_runtime_folder(c.value, L"C:\\Apps\\Kestrova"), c.folder)
        << c.value;
}

}  // namespace
}  // namespace kv
