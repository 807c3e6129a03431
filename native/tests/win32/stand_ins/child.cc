// A test child for the process tests. argv[1] picks what it does:
//   args               prints the command line and each argument
//                      (see describe_call), then exits 0
//   exit N             exits with code N (decimal, or 0x... hex)
//   streams OUT ERR    writes OUT on standard output, ERR on standard
//                      error, then exits 0
//   handle HEX         prints "open" when the handle value HEX is valid
//                      in this process, else "closed"
//   stdin              prints how many bytes standard input gave
#include <cstdlib>

#include "stand_in.h"

int wmain(int argc, wchar_t** argv) {
  using namespace kv::stand_in;
  if (argc < 2) return 90;
  const std::wstring mode = argv[1];
  if (mode == L"args") {
    write_to(STD_OUTPUT_HANDLE, describe_call(argc, argv));
    return 0;
  }
  if (mode == L"exit" && argc == 3)
    return static_cast<int>(std::wcstoul(argv[2], nullptr, 0));
  if (mode == L"streams" && argc == 4) {
    write_to(STD_OUTPUT_HANDLE, kv::narrow(argv[2]));
    write_to(STD_ERROR_HANDLE, kv::narrow(argv[3]));
    return 0;
  }
  if (mode == L"handle" && argc == 3) {
    HANDLE h = reinterpret_cast<HANDLE>(
        static_cast<uintptr_t>(std::wcstoull(argv[2], nullptr, 16)));
    DWORD flags = 0;
    write_to(STD_OUTPUT_HANDLE,
             GetHandleInformation(h, &flags) ? "open" : "closed");
    return 0;
  }
  if (mode == L"stdin") {
    char buffer[256];
    DWORD got = 0, total = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got,
                    nullptr) &&
           got > 0)
      total += got;
    write_to(STD_OUTPUT_HANDLE, std::to_string(total));
    return 0;
  }
  return 91;
}
