/*
 * An OLE drop target that accepts only CF_HDROP file lists and passes each drag step to its sink
 * as a window event, with paths at enter and drop. inside_ links the calls of one drag: it is set
 * at an enter that carries files, and it decides the effect given while over and whether leave and
 * drop report anything.
 */
#include "shell/win32/drop_target.h"

#include <shellapi.h>

#include <string>

namespace kv {
namespace {

FORMATETC file_list_format() {
  return {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

bool carries_files(IDataObject* data) {
  FORMATETC format = file_list_format();
  return data && data->QueryGetData(&format) == S_OK;
}

}  // namespace

std::vector<std::filesystem::path> dropped_paths(IDataObject* data) {
  std::vector<std::filesystem::path> paths;
  if (!data) return paths;
  FORMATETC format = file_list_format();
  STGMEDIUM medium{};
  if (FAILED(data->GetData(&format, &medium))) return paths;
  // When the lock fails no paths are read, but the medium is still released.
  if (auto drop = static_cast<HDROP>(GlobalLock(medium.hGlobal))) {
    // The first call answers how many names the list holds; each name's length then sizes a buffer
    // one longer, for the terminating null.
    UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      UINT length = DragQueryFileW(drop, i, nullptr, 0);
      std::wstring path(length + 1, L'\0');
      UINT got = DragQueryFileW(drop, i, path.data(), length + 1);
      if (got == 0) continue;  // an empty name is no file
      path.resize(got);
      paths.emplace_back(std::move(path));
    }
    GlobalUnlock(medium.hGlobal);
  }
  ReleaseStgMedium(&medium);
  return paths;
}

HRESULT FileDropTarget::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDropTarget)) {
    *out = static_cast<IDropTarget*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG FileDropTarget::AddRef() { return static_cast<ULONG>(++refs_); }

// The count starts at 1, for the creator's reference; the Release that brings it to 0 deletes the
// object.
ULONG FileDropTarget::Release() {
  LONG left = --refs_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT FileDropTarget::DragEnter(IDataObject* data, DWORD, POINTL,
                                  DWORD* effect) {
  // A drag without files is refused and inside_ is cleared, so its over, leave and drop report
  // nothing.
  if (!carries_files(data)) {
    inside_ = false;
    if (effect) *effect = DROPEFFECT_NONE;
    return S_OK;
  }
  inside_ = true;
  if (effect) *effect = DROPEFFECT_COPY;
  sink_({WindowEventKind::kDragEntered, dropped_paths(data)});
  return S_OK;
}

HRESULT FileDropTarget::DragOver(DWORD, POINTL, DWORD* effect) {
  if (effect) *effect = inside_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  if (inside_) sink_({WindowEventKind::kDragOver, {}});
  return S_OK;
}

HRESULT FileDropTarget::DragLeave() {
  if (inside_) {
    inside_ = false;
    sink_({WindowEventKind::kDragLeft, {}});
  }
  return S_OK;
}

HRESULT FileDropTarget::Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) {
  bool was_inside = inside_;
  inside_ = false;
  // A drop after a refused enter reports nothing; a drag entered with files whose data no longer
  // carries them ends as left, so an entered drag is closed by left or dropped.
  if (!was_inside || !carries_files(data)) {
    if (effect) *effect = DROPEFFECT_NONE;
    if (was_inside) sink_({WindowEventKind::kDragLeft, {}});
    return S_OK;
  }
  if (effect) *effect = DROPEFFECT_COPY;
  sink_({WindowEventKind::kDropped, dropped_paths(data)});
  return S_OK;
}

}  // namespace kv
