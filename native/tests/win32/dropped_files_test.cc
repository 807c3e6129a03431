// The paths of dropped files as the runtime hands them over: the File
// objects that the page posted beside its message, each read for its path,
// in order; and the bridge script's drag reports as window events.
#include "shell/win32/dropped_files.h"

#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "shell/win32/com.h"
#include "shell/win32/drag_messages.h"

namespace kv {
namespace {

namespace wv = webview2;

// Counts its references, so that a test can see every one given back.
template <class Interface>
class StandIn : public Interface {
 public:
  // iid_ is the one interface answered besides IUnknown.
  explicit StandIn(const IID& iid) : iid_(iid) {}
  virtual ~StandIn() = default;

  // A successful query adds a reference, as COM requires, so code under test must release what it
  // queries.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Counts are only numbers here: nothing is freed at zero, since the objects live on the test's
  // stack.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
  // A count back at 1 means every reference the code under test took was given back.
  ULONG refs() const { return refs_; }

 private:
  IID iid_;
  ULONG refs_ = 1;  // the test's own
};

// A posted file whose path can be asked for; without a path, get_Path fails with E_FAIL.
class File final : public StandIn<wv::ICoreWebView2File> {
 public:
  // nullopt: the runtime can't tell the path.
  explicit File(std::optional<std::wstring> path)
      : StandIn(wv::kIidFile), path_(std::move(path)) {}
  HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* out) override {
    if (!path_) return E_FAIL;
    *out = task_copy(*path_);
    return S_OK;
  }

 private:
  std::optional<std::wstring> path_;
};

// A collection over raw entries, which may be null or objects that are not files.
class Objects final : public StandIn<wv::ICoreWebView2ObjectCollectionView> {
 public:
  explicit Objects(std::vector<IUnknown*> entries)
      : StandIn(wv::kIidObjectCollectionView), entries_(std::move(entries)) {}
  HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) override {
    *count = static_cast<UINT32>(entries_.size());
    return S_OK;
  }
  // A null entry is answered with S_OK and a null pointer; only a real entry gains a reference.
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 i, IUnknown** out) override {
    if (i >= entries_.size()) return E_INVALIDARG;
    *out = entries_[i];
    if (*out) (*out)->AddRef();
    return S_OK;
  }

 private:
  std::vector<IUnknown*> entries_;
};

// The arguments of a message, with the later interface and its objects
// (null: they can't be had).
class Args final
    : public StandIn<wv::ICoreWebView2WebMessageReceivedEventArgs2> {
 public:
  // objects_ may be null, for arguments whose collection can't be had.
  explicit Args(Objects* objects)
      : StandIn(wv::kIidWebMessageReceivedEventArgs2), objects_(objects) {}
  // The first message-args interface is answered as well, with the same object, so the code can
  // start from either interface.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, wv::kIidWebMessageReceivedEventArgs)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    return StandIn::QueryInterface(riid, out);
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR*) override {
    return E_NOTIMPL;
  }
  // out is set first, so it is null even when the call fails.
  HRESULT STDMETHODCALLTYPE
  get_AdditionalObjects(wv::ICoreWebView2ObjectCollectionView** out) override {
    *out = objects_;
    if (!objects_) return E_FAIL;
    objects_->AddRef();
    return S_OK;
  }

 private:
  Objects* objects_;
};

// Turns paths into wide strings so that the expected lists compare directly.
std::vector<std::wstring> wide(const std::vector<std::filesystem::path>& p) {
  std::vector<std::wstring> out;
  for (const auto& path : p) out.push_back(path.wstring());
  return out;
}

// The collection mixes three good files with a null entry, a non-file, a file without a path and
// an empty path; only the three good paths come out, in their order.
TEST(DroppedFilesTest, EveryFileInOrderAndNothingElse) {
  File pack(L"C:\\Users\\ann\\Downloads\\Alpha.kvpack");
  File odd(L"D:\\Fe\u0301u z\u00e9\u4e2d\\\U0001F600 pack.kvpack");
  File folder(L"D:\\packs");
  File pathless(std::nullopt);
  File empty(L"");
  Objects not_a_file({});
  Objects objects(
      {&pack, nullptr, &not_a_file, &pathless, &odd, &empty, &folder});

  // A folder's path is kept like any other; nothing here tells folders from files.
  EXPECT_EQ(wide(posted_file_paths(&objects)),
            (std::vector<std::wstring>{
                L"C:\\Users\\ann\\Downloads\\Alpha.kvpack",
                L"D:\\Fe\u0301u z\u00e9\u4e2d\\\U0001F600 pack.kvpack",
                L"D:\\packs"}));
  // Every reference taken was given back.
  for (auto* object :
       {static_cast<IUnknown*>(&pack), static_cast<IUnknown*>(&odd),
        static_cast<IUnknown*>(&folder), static_cast<IUnknown*>(&pathless),
        static_cast<IUnknown*>(&not_a_file)})
    EXPECT_EQ(object->AddRef(), 2u);
  // The collection's own reference count is back at 1 after the call.
  EXPECT_EQ(objects.refs(), 1u);
}

// posted_file_paths also accepts the message arguments and reaches the collection through the
// later interface.
TEST(DroppedFilesTest, ReadFromTheMessagesArguments) {
  File a(L"C:\\a.kvpack"), b(L"C:\\b.kvpack");
  Objects objects({&a, &b});
  Args args(&objects);
  EXPECT_EQ(wide(posted_file_paths(&args)),
            (std::vector<std::wstring>{L"C:\\a.kvpack", L"C:\\b.kvpack"}));
  // Both the collection and the arguments are left with only the test's reference.
  EXPECT_EQ(objects.refs(), 1u);
  EXPECT_EQ(args.refs(), 1u);

  Objects none({});
  Args nothing_posted(&none);
  // An empty collection gives an empty list.
  EXPECT_TRUE(posted_file_paths(&nothing_posted).empty());
  Args failing(nullptr);
  // A failing get_AdditionalObjects gives an empty list, not an error.
  EXPECT_TRUE(posted_file_paths(&failing).empty());
  // An older runtime has no objects to hand over: a drop of no files.
  struct OnlyFirst final
      : StandIn<wv::ICoreWebView2WebMessageReceivedEventArgs> {
    // Answers only the first interface, so the later one can't be had.
    OnlyFirst() : StandIn(wv::kIidWebMessageReceivedEventArgs) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR*) override {
      return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR*) override {
      return E_NOTIMPL;
    }
  } first_only;
  // Without the later interface there are no paths, and the failed query leaves the count
  // unchanged.
  EXPECT_TRUE(posted_file_paths(&first_only).empty());
  EXPECT_EQ(first_only.refs(), 1u);
}

// Only three exact texts are drag reports; case, trailing spaces and other messages all give
// nullopt, and "drag:over" is not reported.
TEST(DroppedFilesTest, DragReportsAreWindowEvents) {
  struct Case {
    const char* text;
    std::optional<WindowEventKind> kind;
  };
  const Case cases[] = {
      {"drag:enter", WindowEventKind::kDragEntered},
      {"drag:leave", WindowEventKind::kDragLeft},
      {"drag:drop", WindowEventKind::kDropped},
      {"drag:over", std::nullopt},
      {"Drag:drop", std::nullopt},
      {"drag:drop ", std::nullopt},
      {"1:{\"kind\":\"invoke\",\"name\":\"list_packs\",\"args\":{}}",
       std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(drag_message_kind(c.text), c.kind) << c.text;
}

}  // namespace
}  // namespace kv
