// The hand-over message from a later start to the running instance:
// WM_COPYDATA tagged 1542 carrying "working folder|arg0|arg1…" and a NUL,
// in UTF-8.
#ifndef KESTROVA_SHELL_WIN32_HANDOVER_H_
#define KESTROVA_SHELL_WIN32_HANDOVER_H_

#include <windows.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The dwData of a hand-over.
inline constexpr ULONG_PTR kHandoverTag = 1542;

// How long a later start waits for the running instance's answer.
inline constexpr UINT kHandoverTimeoutMs = 10'000;

struct Handover {
  std::string working_folder;
  std::vector<std::string> arguments;  // argument 0 included
};

// The hand-over text: the working folder (U+FFFD for unpaired
// surrogates), "|", the arguments (UTF-8 already) joined with "|", then
// one NUL byte. Nothing is escaped.
std::string handover_text(std::wstring_view working_folder,
                          std::span<const std::string> arguments);

// Reads hand-over bytes: up to the first NUL (all of them when there is
// none), decoded with U+FFFD for ill-formed UTF-8, split at every "|". The
// first piece is the working folder, the rest the arguments.
Handover parse_handover(std::string_view bytes);

// This process's working folder, or "" when it can't be had.
std::wstring current_folder();

}  // namespace kv

#endif  // KESTROVA_SHELL_WIN32_HANDOVER_H_
