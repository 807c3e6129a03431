/*
 * Composes the text that says why the web view couldn't be had, once with the download address
 * bare for a message box and once as a link for the task dialog. A missing runtime gets a sentence
 * of its own. Any other failure names the failed step, then a cause and advice chosen by the
 * HRESULT.
 */
#include "shell/win32/view_failure.h"

#include "shell/win32/system_error.h"

namespace kv {
namespace {

enum class Link { kPlain, kMarkup };

std::string address(Link link) {
  std::string url = kWebView2DownloadUrl;
  if (link == Link::kPlain) return url;
  // The anchor uses the address as its visible text too, and the dialog callback compares the
  // clicked href with that same constant.
  return "<a href=\"" + url + "\">" + url + "</a>";
}

// The folder as the sentence names it: " <folder>", or nothing.
std::string folder_text(const ViewFailure& f) {
  // A data_folder of "C:\D" gives "its data folder C:\D is in use…"; an empty one gives "its data
  // folder is in use…".
  return f.data_folder.empty() ? std::string() : " " + f.data_folder;
}

std::string text_of(const ViewFailure& f, Link link) {
  if (f.kind == ViewFailureKind::kMissing)
    return "The Microsoft Edge WebView2 Runtime is missing. Please install "
           "it from " +
           address(link) + " and start Kestrova Manager again.";
  std::string cause, advice;
  if (f.code == HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) {
    // The runtime's answer when the data folder's browser process runs
    // with other options (another program, or another copy of this one).
    cause = "its data folder" + folder_text(f) +
            " is in use by another program with other settings (" +
            hresult_code(f.code) + ")";
    advice = "Close the other program and start Kestrova Manager again.";
  } else if (f.code == E_ACCESSDENIED) {
    cause = "access to its data folder" + folder_text(f) + " was denied (" +
            hresult_code(f.code) + ")";
    advice =
        "Make sure that you may write to that folder and start Kestrova "
        "Manager again.";
  } else {
    cause = system_message(static_cast<DWORD>(f.code));
    // The system message's final period is dropped so the code can follow in brackets before the
    // sentence's own period: "Message (0x…). ".
    if (cause.ends_with('.')) cause.pop_back();
    cause += " (" + hresult_code(f.code) + ")";
    advice =
        "Start Kestrova Manager again; if this keeps happening, reinstall "
        "the runtime from " +
        address(link) + ".";
  }
  // The result reads "…was found, but <step>: <cause>. <advice>", so `step` must read as a clause.
  return "The Microsoft Edge WebView2 Runtime was found, but " + f.step + ": " +
         cause + ". " + advice;
}

}  // namespace

std::string view_failure_message(const ViewFailure& failure) {
  return text_of(failure, Link::kPlain);
}

std::string view_failure_dialog_text(const ViewFailure& failure) {
  return text_of(failure, Link::kMarkup);
}

}  // namespace kv
