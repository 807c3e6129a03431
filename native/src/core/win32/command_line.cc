/*
 * Rebuilds the arguments as UTF-8 by splitting the process's own UTF-16 command line; argc and
 * argv are used only when that split fails.
 */
#include "core/command_line.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "core/win32/wide.h"

namespace kv {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back(narrow(wide[i]));
  // The array is freed only after every argument has been narrowed.
  LocalFree(wide);
  return out;
}

}  // namespace kv
