/*
 * Helpers for COM-allocated strings and for comparing COM objects by identity.
 */
#include "shell/win32/com.h"

#include <cstring>

#include "core/win32/wide.h"

namespace kv {

std::string TaskString::utf8() const { return p_ ? narrow(p_) : std::string(); }

LPWSTR task_copy(const std::wstring& text) {
  // The length counts the terminating null, so the copy ends in one.
  size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (p) std::memcpy(p, text.c_str(), bytes);
  return p;
}

bool same_object(IUnknown* a, IUnknown* b) {
  if (!a || !b) return false;
  ComPtr<IUnknown> ia, ib;
  a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ia.out()));
  b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ib.out()));
  // Identity is the IUnknown pointer; null on either side, or a failed query on both, answers
  // false.
  return ia && ia.get() == ib.get();
}

}  // namespace kv
