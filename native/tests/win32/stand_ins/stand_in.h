// What the stand-in programs share: their instructions come from
// environment variables, their records go to files that appear whole.
#ifndef KESTROVA_TESTS_WIN32_STAND_INS_STAND_IN_H_
#define KESTROVA_TESTS_WIN32_STAND_INS_STAND_IN_H_

#include <windows.h>

#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "core/win32/wide.h"

namespace kv::stand_in {

inline std::optional<std::wstring> env(const wchar_t* name) {
  wchar_t buffer[32768];
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  return std::wstring(buffer, n);
}

inline std::optional<std::string> read_file(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes `text` to `path` through a temporary file and a rename, so that a
// test waiting for the file never reads half of it.
inline void write_record(const std::wstring& path, std::string_view text) {
  const std::wstring part = path + L".part";
  {
    std::ofstream out(part.c_str(), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

inline void write_to(DWORD which, std::string_view bytes) {
  HANDLE h = GetStdHandle(which);
  DWORD written = 0;
  while (!bytes.empty() &&
         WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                   nullptr) &&
         written > 0)
    bytes.remove_prefix(written);
}

// The raw command line and each argument (argv[1]...) on lines of their
// own, then the working folder: "line: ...", "arg: ...", "cwd: ...".
inline std::string describe_call(int argc, wchar_t** argv) {
  std::string text = "line: " + narrow(GetCommandLineW()) + "\n";
  for (int i = 1; i < argc; ++i) text += "arg: " + narrow(argv[i]) + "\n";
  wchar_t cwd[MAX_PATH + 1];
  DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, cwd);
  text += "cwd: " + narrow(std::wstring_view(cwd, n)) + "\n";
  return text;
}

}  // namespace kv::stand_in

#endif  // KESTROVA_TESTS_WIN32_STAND_INS_STAND_IN_H_
