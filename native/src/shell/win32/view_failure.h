// Why the window's web view can't be had, and what the "Error" dialog and
// the fatal message then say.
#ifndef KESTROVA_SHELL_WIN32_VIEW_FAILURE_H_
#define KESTROVA_SHELL_WIN32_VIEW_FAILURE_H_

#include <windows.h>

#include <string>
#include <tl/expected.hpp>

namespace kv {

// Where users get the runtime.
inline constexpr char kWebView2DownloadUrl[] =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

enum class ViewFailureKind {
  kMissing,  // no runtime was found
  kFailed,   // a runtime was found, but a step of the view's set-up failed
};

struct ViewFailure {
  ViewFailureKind kind = ViewFailureKind::kFailed;
  std::string step;         // what failed: "the environment can't be made"
  HRESULT code = E_FAIL;    // the runtime's or the system's code
  std::string data_folder;  // the view's data folder (UTF-8), when known
};

// A step of the view's set-up: its value, or why the view can't be had.
template <class T>
using ViewResult = tl::expected<T, ViewFailure>;

// The runtime was found, but `step` failed with `code`.
inline ViewFailure step_failure(std::string step, HRESULT code) {
  return {ViewFailureKind::kFailed, std::move(step), code, {}};
}
inline tl::unexpected<ViewFailure> ViewFail(std::string step, HRESULT code) {
  return tl::unexpected<ViewFailure>(step_failure(std::move(step), code));
}

// The message on standard error: for a missing runtime that it is missing
// and where to get it; for a failed one the step, the cause with its code
// (the data folder in use, access denied, or the system's text) and what
// the user can do, one line.
std::string view_failure_message(const ViewFailure& failure);

// What the "Error" dialog says: the same words, with the download address
// written as a link (<a href="...">...</a>) for the task dialog.
std::string view_failure_dialog_text(const ViewFailure& failure);

}  // namespace kv

#endif  // KESTROVA_SHELL_WIN32_VIEW_FAILURE_H_
