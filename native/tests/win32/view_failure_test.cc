// What the "Error" dialog and the fatal line say when the window's web view
// can't be had: "missing" only without a runtime; for one that was found,
// the step that failed, its cause with the code, and what to do.
#include "shell/win32/view_failure.h"

#include <string>

#include "gtest/gtest.h"

namespace kv {
namespace {

// The plain address that messages name; kLink below is the same address as an anchor, which dialog
// texts use in its place.
constexpr char kUrl[] =
    "https://developer.microsoft.com/microsoft-edge/webview2/";
constexpr char kLink[] =
    "<a href=\"https://developer.microsoft.com/microsoft-edge/webview2/\">"
    "https://developer.microsoft.com/microsoft-edge/webview2/</a>";

// Adds a fixed data folder to step_failure's result, so the expected texts can name that folder in
// full.
ViewFailure failed(std::string step, HRESULT code) {
  ViewFailure f = step_failure(std::move(step), code);
  f.data_folder = "C:\\Users\\ann\\AppData\\Local\\Kestrova\\WebView2";
  return f;
}

TEST(ViewFailureTest, MissingSaysWhereToGetTheRuntime) {
  // A missing runtime carries a file-not-found code, yet the expected texts name neither a step
  // nor a code.
  ViewFailure missing{ViewFailureKind::kMissing, "no runtime was found",
                      HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), ""};
  EXPECT_EQ(view_failure_message(missing),
            "The Microsoft Edge WebView2 Runtime is missing. Please install "
            "it from " +
                std::string(kUrl) + " and start Kestrova Manager again.");
  EXPECT_EQ(view_failure_dialog_text(missing),
            "The Microsoft Edge WebView2 Runtime is missing. Please install "
            "it from " +
                std::string(kLink) + " and start Kestrova Manager again.");
}

TEST(ViewFailureTest, FoundButFailedNamesTheStepTheCauseAndTheCode) {
  struct Case {
    ViewFailure failure;
    std::string message;
  };
  // The first two codes get their own cause and advice; the third, an unrecognised code, gets
  // "Unknown error" and the advice to reinstall.
  const Case cases[] = {
      {failed("the environment can't be made",
              HRESULT_FROM_WIN32(ERROR_INVALID_STATE)),
       "The Microsoft Edge WebView2 Runtime was found, but the environment "
       "can't be made: its data folder "
       "C:\\Users\\ann\\AppData\\Local\\Kestrova\\WebView2 is in use by "
       "another program with other settings (0x8007139f). Close the other "
       "program and start Kestrova Manager again."},
      {failed("the web view can't be made", E_ACCESSDENIED),
       "The Microsoft Edge WebView2 Runtime was found, but the web view "
       "can't be made: access to its data folder "
       "C:\\Users\\ann\\AppData\\Local\\Kestrova\\WebView2 was denied "
       "(0x80070005). Make sure that you may write to that folder and start "
       "Kestrova Manager again."},
      {step_failure("the page's bridge can't be added",
                    static_cast<HRESULT>(0x80ab1234)),
       "The Microsoft Edge WebView2 Runtime was found, but the page's bridge "
       "can't be added: Unknown error (0x80ab1234). Start Kestrova Manager "
       "again; if this keeps happening, reinstall the runtime from " +
           std::string(kUrl) + "."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(view_failure_message(c.failure), c.message);
    // The dialog says the same, with the address as a link.
    std::string dialog = c.message;
    // Only the first occurrence of the address is replaced, which covers these messages since each
    // names it at most once.
    if (size_t at = dialog.find(kUrl); at != std::string::npos)
      dialog.replace(at, std::string(kUrl).size(), kLink);
    EXPECT_EQ(view_failure_dialog_text(c.failure), dialog);
  }
}

// E_OUTOFMEMORY has no wording of its own, so the cause comes from the system's text and only the
// shape around it is checked.
TEST(ViewFailureTest, TheSystemsTextStandsForOtherCauses) {
  std::string text = view_failure_message(
      step_failure("the page can't be opened", E_OUTOFMEMORY));
  // rfind from position 0 is true only when the text starts with the prefix.
  EXPECT_EQ(text.rfind("The Microsoft Edge WebView2 Runtime was found, but the "
                       "page can't be opened: ",
                       0),
            0u)
      << text;
  // The system's message without its own full stop, then the code.
  EXPECT_EQ(text.find(". (0x8007000e)"), std::string::npos) << text;
  EXPECT_NE(text.find(" (0x8007000e). Start Kestrova Manager again"),
            std::string::npos)
      << text;
  // A failure with a found runtime must not read as a missing one.
  EXPECT_EQ(text.find("missing"), std::string::npos) << text;
}

}  // namespace
}  // namespace kv
