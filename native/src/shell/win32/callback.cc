#include "shell/win32/callback.h"

#include <cstdio>

namespace kv {

HRESULT report_handler_fault(std::string_view what) {
  // Written piece by piece: memory may be what ran out.
  std::fputs("fault: a web view handler failed: ", stderr);
  std::fwrite(what.data(), 1, what.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  return E_UNEXPECTED;
}

}  // namespace kv
