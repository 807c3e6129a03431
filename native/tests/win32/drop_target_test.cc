// Files dragged onto the window: the drop target turns OLE's calls into the
// shell's window events, with the dropped paths in order and in full.
#include "shell/win32/drop_target.h"

// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include <cstring>

#include "gtest/gtest.h"

namespace kv {
namespace {

// A data object that offers a file list (CF_HDROP) of `paths`, or nothing.
class FileList final : public IDataObject {
 public:
  // With offer false the object claims no format at all, like a drag of something other than
  // files.
  explicit FileList(std::vector<std::wstring> paths, bool offer = true)
      : paths_(std::move(paths)), offer_(offer) {}

  // Only IUnknown and IDataObject are answered, both with the same pointer.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDataObject)) {
      *out = static_cast<IDataObject*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts and no deletion: the object lives on the test's stack, so references the target
  // takes and gives back must never free it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  // Builds a fresh DROPFILES block on each call: the header, then each wide name with its NUL,
  // then one more NUL. For {"a","bc"} the list is a\0bc\0\0, six wide characters, so bytes is
  // sizeof(DROPFILES) plus 12.
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format,
                                    STGMEDIUM* medium) override {
    // Any format other than a file list in global memory is refused here, before any memory is
    // taken.
    if (QueryGetData(format) != S_OK) return DV_E_FORMATETC;
    std::wstring list;
    for (const std::wstring& p : paths_) list += p + L'\0';
    // The list ends with an empty name; an empty list is that name alone,
    // written as two NULs like the system's own.
    list += paths_.empty() ? std::wstring(2, L'\0') : std::wstring(1, L'\0');
    // The size counts every wide character of the list, the final NULs included.
    size_t bytes = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
    // GHND gives movable, zeroed memory, so fields not set below, such as the drop point, stay
    // zero.
    HGLOBAL memory = GlobalAlloc(GHND, bytes);
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    // pFiles is the offset from the start of the block to the list, which begins right after the
    // header.
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    // drop + 1 points just past the header, where pFiles says the list starts.
    std::memcpy(drop + 1, list.data(), list.size() * sizeof(wchar_t));
    GlobalUnlock(memory);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = memory;
    // With no release object the receiver frees hGlobal itself when it releases the medium.
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override {
    return E_NOTIMPL;
  }
  // Only CF_HDROP in global memory is offered, and only when offer_ is set.
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    return offer_ && format->cfFormat == CF_HDROP &&
                   (format->tymed & TYMED_HGLOBAL)
               ? S_OK
               : DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*,
                                                  FORMATETC* out) override {
    // ptd is cleared even though the call fails, so a caller never reads a stale pointer.
    out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*,
                                    DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }

 private:
  std::vector<std::wstring> paths_;
  bool offer_;
};

class DropTargetTest : public ::testing::Test {
 protected:
  // The target is given a callback that appends each event it raises to events_, in order.
  DropTargetTest()
      : target_(new FileDropTarget(
            [this](WindowEvent e) { events_.push_back(std::move(e)); })) {}
  // The fixture holds one reference from new and gives it back here.
  ~DropTargetTest() override { target_->Release(); }

  FileDropTarget* target_;
  std::vector<WindowEvent> events_;
};

// A full drag: enter, one move, drop; each step must narrow the offered effects and raise one
// event.
TEST_F(DropTargetTest, EnterOverDropWithThePathsInOrder) {
  std::vector<std::wstring> paths = {L"C:\\Packs\\Fire.kvpack",
                                     L"C:\\z\u00e9 \u4e2d\\notes.txt",
                                     L"C:\\Packs\\Folder"};
  FileList files(paths);
  DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  ASSERT_EQ(target_->DragEnter(&files, 0, {10, 10}, &effect), S_OK);
  // Copy and move are both offered, but the target answers copy alone.
  EXPECT_EQ(effect, DWORD{DROPEFFECT_COPY});
  effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  // DragOver gets no data object, so the target must decide from what it saw at DragEnter.
  target_->DragOver(0, {20, 20}, &effect);
  EXPECT_EQ(effect, DWORD{DROPEFFECT_COPY});
  effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  target_->Drop(&files, 0, {20, 20}, &effect);
  EXPECT_EQ(effect, DWORD{DROPEFFECT_COPY});

  // Three calls, three events: one each for enter, over and drop.
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(events_[0].kind, WindowEventKind::kDragEntered);
  EXPECT_EQ(events_[1].kind, WindowEventKind::kDragOver);
  EXPECT_EQ(events_[2].kind, WindowEventKind::kDropped);
  ASSERT_EQ(events_[2].paths.size(), 3u);
  for (size_t i = 0; i < paths.size(); ++i) {
    // The enter event already carries the full paths, in the order the list gave them.
    EXPECT_EQ(events_[0].paths[i].wstring(), paths[i]);
    EXPECT_EQ(events_[2].paths[i].wstring(), paths[i]);
  }
}

// A leave after an enter is reported; a leave with no drag inside is ignored.
TEST_F(DropTargetTest, LeavingAfterEnteringIsReported) {
  FileList files({L"C:\\a.kvpack"});
  DWORD effect = DROPEFFECT_COPY;
  target_->DragEnter(&files, 0, {0, 0}, &effect);
  target_->DragLeave();
  // A second leave, with no drag inside, says nothing.
  target_->DragLeave();
  // Only the enter and the first leave produced events.
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[1].kind, WindowEventKind::kDragLeft);
}

// With no file list, every step answers DROPEFFECT_NONE and no event is raised, not even for the
// leave.
TEST_F(DropTargetTest, DragsWithoutFilesAreRefusedSilently) {
  FileList text({}, /*offer=*/false);
  DWORD effect = DROPEFFECT_COPY;
  target_->DragEnter(&text, 0, {0, 0}, &effect);
  EXPECT_EQ(effect, DWORD{DROPEFFECT_NONE});
  effect = DROPEFFECT_COPY;
  target_->DragOver(0, {0, 0}, &effect);
  EXPECT_EQ(effect, DWORD{DROPEFFECT_NONE});
  effect = DROPEFFECT_COPY;
  target_->Drop(&text, 0, {0, 0}, &effect);
  EXPECT_EQ(effect, DWORD{DROPEFFECT_NONE});
  target_->DragLeave();
  EXPECT_TRUE(events_.empty());
}

// An empty file list is still a file list: the drop is accepted and reported with no paths.
TEST_F(DropTargetTest, AnEmptyFileListDropsWithNoPaths) {
  FileList none({});
  DWORD effect = DROPEFFECT_COPY;
  target_->DragEnter(&none, 0, {0, 0}, &effect);
  target_->Drop(&none, 0, {0, 0}, &effect);
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[1].kind, WindowEventKind::kDropped);
  EXPECT_TRUE(events_[1].paths.empty());
}

}  // namespace
}  // namespace kv
