/*
 * Shows the system's open-file dialog and task dialogs and turns their outcome into the caller's
 * types. The open dialog is made through COM inside an apartment held for the call, and small
 * holders release its interfaces at scope end. The task dialogs look up TaskDialogIndirect at run
 * time and fall back to MessageBoxW when it is absent. The fallback loses the custom labels and
 * the link. The failure dialog sends link clicks through a callback that opens only the download
 * address.
 */
#include "shell/win32/native_dialogs.h"

#include <commctrl.h>
#include <shobjidl.h>

#include <string>

#include "core/process.h"
#include "core/system_handlers.h"
#include "core/win32/wide.h"

namespace kv {
namespace {

// TaskDialogIndirect exists only in version 6 of the common controls, which
// the program's manifest selects. Looked up at run time so that a program
// without that manifest (a test) still starts.
using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*,
                                              int*, BOOL*);

TaskDialogIndirectFn task_dialog() {
  HMODULE comctl = LoadLibraryW(L"comctl32.dll");
  if (!comctl) return nullptr;
  return reinterpret_cast<TaskDialogIndirectFn>(
      reinterpret_cast<void*>(GetProcAddress(comctl, "TaskDialogIndirect")));
}

// IDs given to the task dialog's buttons and compared with what it reports pressed; any other
// value counts as closed.
constexpr int kOkButton = 100;
constexpr int kCancelButton = 101;

// A COM apartment for this thread for as long as it lives.
class Apartment {
 public:
  // S_FALSE, when the thread already has this apartment, also counts as success and is balanced by
  // CoUninitialize; a failed call is not balanced.
  Apartment()
      : hr_(CoInitializeEx(
            nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~Apartment() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }

 private:
  HRESULT hr_;
};

template <class T>
struct Released {
  // Filled by passing &p to the creating call; released once at scope end, and nothing is done
  // when the call left it null.
  T* p = nullptr;
  ~Released() {
    if (p) p->Release();
  }
};

}  // namespace

std::optional<std::vector<std::filesystem::path>> run_open_dialog(
    const OpenDialogSpec& spec) {
  // Declared before the holders so it is destroyed after them: the dialog and its items are
  // released while COM is still initialised.
  Apartment apartment;
  Released<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr,
                              CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                              reinterpret_cast<void**>(&dialog.p))))
    return std::nullopt;
  std::wstring title = widen(spec.title);
  std::wstring type_name = widen(spec.filter_name);
  std::wstring pattern;
  // Extensions {"kvp", "json"} give the pattern "*.kvp;*.json"; with none the pattern stays empty.
  for (const std::string& ext : spec.extensions) {
    if (!pattern.empty()) pattern += L";";
    pattern += L"*." + widen(ext);
  }
  std::wstring default_ext = widen(spec.default_extension);
  // The filter only points into type_name and pattern, which live until the function returns.
  COMDLG_FILTERSPEC type{type_name.c_str(), pattern.c_str()};
  dialog.p->SetTitle(title.c_str());
  dialog.p->SetFileTypes(1, &type);
  dialog.p->SetFileTypeIndex(1);
  if (!default_ext.empty()) dialog.p->SetDefaultExtension(default_ext.c_str());
  FILEOPENDIALOGOPTIONS options = 0;
  dialog.p->GetOptions(&options);
  // FOS_FORCEFILESYSTEM keeps the choice to items with file-system paths, which the
  // SIGDN_FILESYSPATH lookup below relies on.
  options |= FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST;
  if (spec.selection == Selection::kMultiple) options |= FOS_ALLOWMULTISELECT;
  dialog.p->SetOptions(options);
  if (FAILED(dialog.p->Show(nullptr))) return std::nullopt;  // cancelled

  Released<IShellItemArray> items;
  if (FAILED(dialog.p->GetResults(&items.p))) return std::nullopt;
  DWORD count = 0;
  items.p->GetCount(&count);
  std::vector<std::filesystem::path> chosen;
  for (DWORD i = 0; i < count; ++i) {
    Released<IShellItem> item;
    if (FAILED(items.p->GetItemAt(i, &item.p))) continue;
    LPWSTR path = nullptr;
    // GetDisplayName allocates the string with the COM task allocator, so it is freed with
    // CoTaskMemFree after being copied.
    if (FAILED(item.p->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path)
      continue;
    chosen.emplace_back(std::wstring(path));
    CoTaskMemFree(path);
  }
  if (chosen.empty()) return std::nullopt;
  return chosen;
}

MessageAnswer run_message_dialog(const MessageDialogSpec& spec) {
  std::wstring title = widen(spec.title);
  std::wstring message = widen(spec.message);
  std::wstring ok = widen(spec.ok_label);
  std::wstring cancel = widen(spec.cancel_label);
  TaskDialogIndirectFn show = task_dialog();
  if (!show) {
    // Only without the common controls' version 6: the system's own
    // labels then stand for the caller's.
    int r = MessageBoxW(nullptr, message.c_str(), title.c_str(),
                        MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON1);
    // Cancel and the close box both return IDCANCEL here, so this path can't tell kCancel from
    // kClosed.
    return r == IDOK ? MessageAnswer::kOk : MessageAnswer::kClosed;
  }
  TASKDIALOG_BUTTON buttons[] = {{kOkButton, ok.c_str()},
                                 {kCancelButton, cancel.c_str()}};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  // TDF_ALLOW_DIALOG_CANCELLATION lets Esc and the close box end the dialog even though neither
  // custom button is a cancel button; their result matches neither ID.
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_SIZE_TO_CONTENT;
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = TD_WARNING_ICON;
  config.pszContent = message.c_str();
  config.cButtons = 2;
  config.pButtons = buttons;
  config.nDefaultButton = kOkButton;
  int pressed = 0;
  if (FAILED(show(&config, &pressed, nullptr, nullptr)))
    return MessageAnswer::kClosed;
  if (pressed == kOkButton) return MessageAnswer::kOk;
  if (pressed == kCancelButton) return MessageAnswer::kCancel;
  return MessageAnswer::kClosed;  // Esc or the close box
}

void run_view_failure_dialog(HWND owner, const ViewFailure& failure) {
  const std::wstring title = L"Error";
  TaskDialogIndirectFn show = task_dialog();
  // MessageBoxW shows no links, so it gets the text with the bare address.
  if (!show) {
    std::wstring text = widen(view_failure_message(failure));
    MessageBoxW(owner, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR);
    return;
  }
  // The markup form, whose <a> element TDF_ENABLE_HYPERLINKS turns into a clickable link.
  std::wstring text = widen(view_failure_dialog_text(failure));
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION |
                   TDF_SIZE_TO_CONTENT;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszContent = text.c_str();
  // A lambda without captures converts to the plain callback pointer the config needs, so it can
  // only compare against the constant address.
  config.pfCallback = [](HWND dialog, UINT note, WPARAM, LPARAM lparam,
                         LONG_PTR) -> HRESULT {
    // The dialog takes the keyboard from the window it disables (Wine
    // leaves that window active otherwise).
    if (note == TDN_CREATED) SetForegroundWindow(dialog);
    if (note == TDN_HYPERLINK_CLICKED) {
      // For TDN_HYPERLINK_CLICKED, lparam holds the href of the clicked link.
      std::string link = narrow(reinterpret_cast<LPCWSTR>(lparam));
      // Only the one address this dialog shows is ever opened.
      if (link == kWebView2DownloadUrl) start_detached(url_opener(link));
    }
    return S_OK;
  };
  // The result is ignored: however the dialog ends, the caller goes on the same way.
  show(&config, nullptr, nullptr, nullptr);
}

}  // namespace kv
