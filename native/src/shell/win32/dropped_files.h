// The paths of the files dropped on the view: the page posts the dropped
// File objects beside its message, and the runtime hands each over as an
// ICoreWebView2File that knows its path.
#ifndef KESTROVA_SHELL_WIN32_DROPPED_FILES_H_
#define KESTROVA_SHELL_WIN32_DROPPED_FILES_H_

#include <filesystem>
#include <vector>

#include "shell/win32/webview2.h"

namespace kv {

// The path of each file in `objects`, in their order. Entries that are
// null, not files, or without a path are left out.
std::vector<std::filesystem::path> posted_file_paths(
    webview2::ICoreWebView2ObjectCollectionView* objects);

// The same for the objects posted beside a message; {} when there are none
// (also from a runtime older than that part of its interface).
std::vector<std::filesystem::path> posted_file_paths(
    webview2::ICoreWebView2WebMessageReceivedEventArgs* args);

}  // namespace kv

#endif  // KESTROVA_SHELL_WIN32_DROPPED_FILES_H_
