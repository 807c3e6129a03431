// References to COM objects and the strings COM hands over, for the shell's
// talk with the web view.
#ifndef KESTROVA_SHELL_WIN32_COM_H_
#define KESTROVA_SHELL_WIN32_COM_H_

#include <objbase.h>
#include <unknwn.h>

#include <string>
#include <utility>

namespace kv {

// Holds one reference to a COM object.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr& operator=(ComPtr o) {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() { reset(); }
  // Takes a reference the caller already holds.
  static ComPtr adopt(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  // Adds a reference of its own.
  static ComPtr share(T* p) {
    if (p) p->AddRef();
    return adopt(p);
  }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** out() {
    reset();
    return &p_;
  }
  // The same object through another interface, or empty.
  template <class U>
  ComPtr<U> query(const IID& iid) const {
    ComPtr<U> u;
    if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(u.out()));
    return u;
  }

 private:
  T* p_ = nullptr;
};

// A string that COM allocated for us (CoTaskMemAlloc), freed when dropped.
class TaskString {
 public:
  TaskString() = default;
  TaskString(const TaskString&) = delete;
  TaskString& operator=(const TaskString&) = delete;
  ~TaskString() { CoTaskMemFree(p_); }
  LPWSTR* out() { return &p_; }
  const wchar_t* get() const { return p_; }
  std::wstring wide() const { return p_ ? std::wstring(p_) : std::wstring(); }
  std::string utf8() const;

 private:
  LPWSTR p_ = nullptr;
};

// A copy of `text` that the receiver frees with CoTaskMemFree; null when
// memory is short.
LPWSTR task_copy(const std::wstring& text);

// QueryInterface of an object that implements one interface, `own`, besides
// IUnknown: `self` through it, with a reference added by `self`.
template <class Interface>
HRESULT query_own(Interface* self, const IID& own, REFIID asked, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(asked, IID_IUnknown) || IsEqualIID(asked, own)) {
    *out = self;
    self->AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// True when `a` and `b` are the same COM object (by their IUnknown).
bool same_object(IUnknown* a, IUnknown* b);

}  // namespace kv

#endif  // KESTROVA_SHELL_WIN32_COM_H_
