/*
 * Turns the objects a page posts beside a web message into file-system paths. The message overload
 * asks the arguments for their newer interface and its extra objects, then passes that collection
 * to the collection overload. That overload queries each entry for the file interface and reads
 * its path. A failing entry is skipped, while a failure before the loop gives an empty list.
 */
#include "shell/win32/dropped_files.h"

#include "shell/win32/com.h"

namespace kv {

namespace wv = webview2;

std::vector<std::filesystem::path> posted_file_paths(
    wv::ICoreWebView2ObjectCollectionView* objects) {
  std::vector<std::filesystem::path> paths;
  UINT32 count = 0;
  if (!objects || FAILED(objects->get_Count(&count))) return paths;
  for (UINT32 i = 0; i < count; ++i) {
    ComPtr<IUnknown> object;
    // Each failing index is skipped, so one bad entry never loses the others.
    if (FAILED(objects->GetValueAtIndex(i, object.out())) || !object) continue;
    auto file = object.query<wv::ICoreWebView2File>(wv::kIidFile);
    if (!file) continue;
    TaskString path;
    if (FAILED(file->get_Path(path.out()))) continue;
    std::wstring text = path.wide();
    if (!text.empty()) paths.emplace_back(std::move(text));
  }
  return paths;
}

std::vector<std::filesystem::path> posted_file_paths(
    wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
  ComPtr<wv::ICoreWebView2WebMessageReceivedEventArgs> held =
      ComPtr<wv::ICoreWebView2WebMessageReceivedEventArgs>::share(args);
  auto args2 = held.query<wv::ICoreWebView2WebMessageReceivedEventArgs2>(
      wv::kIidWebMessageReceivedEventArgs2);
  ComPtr<wv::ICoreWebView2ObjectCollectionView> objects;
  if (!args2 || FAILED(args2->get_AdditionalObjects(objects.out()))) return {};
  return posted_file_paths(objects.get());
}

}  // namespace kv
