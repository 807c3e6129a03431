// The vtable slot of a declared COM method, for the layout checks and for
// the stand-in runtime that fills vtables by hand.
#ifndef KESTROVA_TESTS_WIN32_SUPPORT_VTABLE_SLOT_H_
#define KESTROVA_TESTS_WIN32_SUPPORT_VTABLE_SLOT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kv::testing {

// The slot of a virtual member function, counting QueryInterface, AddRef
// and Release as 0 to 2; -1 for a member that is not virtual. With the
// Itanium C++ ABI that GCC uses here, a pointer to a virtual member holds
// 1 plus the slot's byte offset in the vtable.
template <class F>
int slot(F member) {
  struct {
    uintptr_t ptr;
    ptrdiff_t adjust;
  } rep;
  static_assert(sizeof(member) == sizeof(rep));
  std::memcpy(&rep, &member, sizeof rep);
  if ((rep.ptr & 1) == 0) return -1;
  return static_cast<int>((rep.ptr - 1) / sizeof(void*));
}

}  // namespace kv::testing

#endif  // KESTROVA_TESTS_WIN32_SUPPORT_VTABLE_SLOT_H_
