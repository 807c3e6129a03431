// The shell's handlers for the web view: an exception of the shell's own
// code stops at the handler, as one line on standard error and an error
// code for the runtime.
#include "shell/win32/callback.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <stdexcept>

#include "gtest/gtest.h"
#include "shell/win32/webview2.h"
#include "support/win32_testing.h"

namespace kv {
namespace {

namespace wv = webview2;
using Handler = Callback<
    wv::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
    HRESULT, LPCWSTR>;

// What the process writes to standard error while `fn` runs.
template <class Fn>
std::string error_output_of(Fn fn) {
  // Standard error is pointed at a file in a temporary folder while fn runs, then restored.
  testing::TempFolder folder;
  std::filesystem::path file = folder.path() / "stderr.txt";
  // Flushing before the swap keeps earlier buffered output out of the file; flushing after fn
  // keeps fn's output in it.
  std::fflush(stderr);
  // Descriptor 2 is duplicated first so that it can be put back afterwards.
  int saved = _dup(2);
  int to = _wopen(file.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY,
                  _S_IREAD | _S_IWRITE);
  _dup2(to, 2);
  fn();
  std::fflush(stderr);
  _dup2(saved, 2);
  _close(to);
  _close(saved);
  // A file that can't be read gives "".
  return testing::read_file(file).value_or("");
}

TEST(CallbackTest, CallsItsFunctionWithTheRuntimesArguments) {
  std::wstring seen;
  // make returns a handler whose Invoke forwards to the lambda. The test releases it by hand.
  auto* handler = Handler::make(wv::kIidAddScriptCompletedHandler,
                                [&](HRESULT hr, LPCWSTR id) {
                                  seen = id;
                                  return hr;
                                });
  // Invoke passes the lambda's HRESULT back unchanged.
  EXPECT_EQ(handler->Invoke(E_ACCESSDENIED, L"script-7"), E_ACCESSDENIED);
  EXPECT_EQ(seen, L"script-7");

  void* same = nullptr;
  // Asking for the handler's own interface returns the same pointer and adds a reference. Any
  // other interface gives E_NOINTERFACE and sets the out pointer to null.
  EXPECT_EQ(handler->QueryInterface(wv::kIidAddScriptCompletedHandler, &same),
            S_OK);
  EXPECT_EQ(same, handler);
  EXPECT_EQ(
      handler->QueryInterface(wv::kIidWebMessageReceivedEventHandler, &same),
      E_NOINTERFACE);
  EXPECT_EQ(same, nullptr);
  // The first Release drops the reference added by QueryInterface, and the second drops the one
  // make gave, bringing the count to 0.
  EXPECT_EQ(handler->Release(), 1u);
  EXPECT_EQ(handler->Release(), 0u);
}

TEST(CallbackTest, AnExceptionBecomesAFaultLineAndAnErrorCode) {
  auto* handler = Handler::make(
      wv::kIidAddScriptCompletedHandler, [](HRESULT, LPCWSTR) -> HRESULT {
        // Invoke must catch this so that the exception never reaches the runtime.
        throw std::runtime_error("the page's table is broken");
      });
  HRESULT answered = S_OK;
  std::string err =
      error_output_of([&] { answered = handler->Invoke(S_OK, L"x"); });
  // The exception's what() text follows a fixed prefix, as a single line on standard error.
  EXPECT_EQ(answered, E_UNEXPECTED);
  EXPECT_EQ(err,
            "fault: a web view handler failed: the page's table is broken\n");

  auto* odd = Handler::make(wv::kIidAddScriptCompletedHandler,
                            [](HRESULT, LPCWSTR) -> HRESULT { throw 42; });
  err = error_output_of([&] { answered = odd->Invoke(S_OK, L"x"); });
  EXPECT_EQ(answered, E_UNEXPECTED);
  EXPECT_EQ(err,
            "fault: a web view handler failed: an exception of unknown "
            "type\n");
  handler->Release();
  odd->Release();
}

}  // namespace
}  // namespace kv
