// Stands in for tasklist.exe: records how it was called in
// %KV_TASKLIST_LOG%, prints the bytes of %KV_TASKLIST_OUTPUT% on standard
// output and a line on standard error, and exits with %KV_TASKLIST_EXIT%.
#include "stand_in.h"

int wmain(int argc, wchar_t** argv) {
  using namespace kv::stand_in;
  if (auto log = env(L"KV_TASKLIST_LOG"))
    write_record(*log, describe_call(argc, argv));
  if (auto output = env(L"KV_TASKLIST_OUTPUT"))
    write_to(STD_OUTPUT_HANDLE, read_file(*output).value_or(""));
  write_to(STD_ERROR_HANDLE, "AfterFX.exe on the error stream\r\n");
  if (auto code = env(L"KV_TASKLIST_EXIT")) return _wtoi(code->c_str());
  return 0;
}
