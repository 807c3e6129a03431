// The system's dialogs: the open-file dialog and the task dialog of the
// commands, and the shell's own "Error" dialog when the web view can't be
// had. Each blocks its calling thread until the user closes it.
#ifndef KESTROVA_SHELL_WIN32_NATIVE_DIALOGS_H_
#define KESTROVA_SHELL_WIN32_NATIVE_DIALOGS_H_

#include <windows.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "bridge/app_handle.h"
#include "shell/win32/view_failure.h"

namespace kv {

// The open-file dialog (IFileOpenDialog) with the spec's title, its one file
// type, default extension and selection, no owner: the chosen files in the
// dialog's order (items that are not file-system paths skipped), or nullopt
// when cancelled or nothing usable was chosen. Runs on the calling thread,
// which it enters into a single-threaded COM apartment for the call.
std::optional<std::vector<std::filesystem::path>> run_open_dialog(
    const OpenDialogSpec& spec);

// The task dialog with the caption, the content, the warning icon and two
// buttons (`ok_label`, default, then `cancel_label`), no owner, fitted to
// its content; Esc and the close box close it. Which button closed it.
MessageAnswer run_message_dialog(const MessageDialogSpec& spec);

// The dialog titled "Error" with the error icon and an OK button, saying
// what `failure` says (view_failure_dialog_text): that the WebView2 Runtime
// is missing and where to get it, or what failed of the runtime that was
// found. kWebView2DownloadUrl, where it shows, is a link that opens in the
// browser. Owned by `owner` when given. Runs a modal loop: never call it
// from inside one of the web view's callbacks.
void run_view_failure_dialog(HWND owner, const ViewFailure& failure);

}  // namespace kv

#endif  // KESTROVA_SHELL_WIN32_NATIVE_DIALOGS_H_
