// Files dragged onto the window, as the shell's drag-and-drop window events.
#ifndef KESTROVA_SHELL_WIN32_DROP_TARGET_H_
#define KESTROVA_SHELL_WIN32_DROP_TARGET_H_

#include <oleidl.h>
#include <windows.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "bridge/events.h"

namespace kv {

// The paths of a dropped file list (CF_HDROP) in its order; {} when the
// data carries none.
std::vector<std::filesystem::path> dropped_paths(IDataObject* data);

// An OLE drop target that accepts drags carrying files (as copies) and
// reports: entered with the paths, over, dropped with the paths, left
// (also when cancelled). Drags without files are refused and reported not
// at all. Lives as long as its last reference; UI thread only.
class FileDropTarget final : public IDropTarget {
 public:
  using Sink = std::function<void(WindowEvent)>;
  explicit FileDropTarget(Sink sink) : sink_(std::move(sink)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys,
                                      POINTL point, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL point,
                                     DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragLeave() override;
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keys, POINTL point,
                                 DWORD* effect) override;

 private:
  ~FileDropTarget() = default;

  LONG refs_ = 1;
  bool inside_ = false;  // a drag with files is over the window
  Sink sink_;
};

}  // namespace kv

#endif  // KESTROVA_SHELL_WIN32_DROP_TARGET_H_
