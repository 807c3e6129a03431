// Stands in for rundll32.exe: records how it was called in a file of its
// own, <process id>.txt, in the folder %KV_OPENER_LOG%, and ends.
#include "stand_in.h"

int wmain(int argc, wchar_t** argv) {
  using namespace kv::stand_in;
  if (auto log = env(L"KV_OPENER_LOG"))
    write_record(
        *log + L"\\" + std::to_wstring(GetCurrentProcessId()) + L".txt",
        "program: rundll32\n" + describe_call(argc, argv));
  return 0;
}
