/*
 * Builds and reads the bar-separated hand-over text, and reads this process's working folder to
 * put in it. Nothing is escaped, so a bar inside the folder or an argument becomes extra pieces
 * when parsed.
 */
#include "shell/win32/handover.h"

#include "core/text.h"
#include "core/win32/wide.h"

namespace kv {

std::string handover_text(std::wstring_view working_folder,
                          std::span<const std::string> arguments) {
  std::string text = narrow(working_folder);
  text += '|';
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i) text += '|';
    text += arguments[i];
  }
  text += '\0';
  return text;
}

Handover parse_handover(std::string_view bytes) {
  // With no NUL, find gives npos and substr keeps every byte; "C:\a|x|y\0" yields folder "C:\a"
  // and arguments {"x", "y"}.
  bytes = bytes.substr(0, bytes.find('\0'));
  std::string text = utf8_lossy(bytes);
  Handover h;
  size_t start = 0;
  bool first = true;
  for (;;) {
    size_t bar = text.find('|', start);
    std::string piece = text.substr(
        start, bar == std::string::npos ? std::string::npos : bar - start);
    if (first)
      h.working_folder = std::move(piece);
    else
      h.arguments.push_back(std::move(piece));
    first = false;
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return h;
}

std::wstring current_folder() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return {};
  std::wstring dir(n, L'\0');
  // The first call reports the size including the NUL, and the second the length without it, so
  // success means got < n.
  DWORD got = GetCurrentDirectoryW(n, dir.data());
  if (got == 0 || got >= n) return {};
  dir.resize(got);
  return dir;
}

}  // namespace kv
