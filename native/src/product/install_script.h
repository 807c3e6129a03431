// Running the release's install.ps1 through Windows PowerShell, with its
// output lines streamed to the page as "install-log" events.
#ifndef KESTROVA_PRODUCT_INSTALL_SCRIPT_H_
#define KESTROVA_PRODUCT_INSTALL_SCRIPT_H_

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "bridge/app_handle.h"
#include "core/process.h"
#include "core/result.h"

namespace kv {

// The message when the payload holds no install.ps1.
inline constexpr std::string_view kReleaseMissing =
    "The Kestrova release to install is missing. Reinstall Kestrova Manager, "
    "or unpack the whole installer ZIP and start it from there.";

// `text` as the content of a single-quoted PowerShell string: every
// character that PowerShell takes for a single quote (the apostrophe and
// U+2018 to U+201B) is doubled; nothing else changes.
std::string quote_powershell_single(std::string_view text);

// The -Command text that runs `script_text` with -NoPause under UTF-8
// console output and ends PowerShell with the script's exit code.
std::string powershell_command(std::string_view script_text);

// powershell.exe -NoProfile -ExecutionPolicy Bypass -Command <command>,
// found on the program search path, in `working_dir` (the inherited one
// when empty), without a console window, standard input null and both
// output streams piped.
ProcessSpec powershell_spec(const std::filesystem::path& script,
                            const std::filesystem::path& working_dir);

// The outcome of a PowerShell exit code taken as a signed 32-bit number:
// success for 0, else "The installation stopped (exit code N). ...".
Result<void> judge_exit_code(int code);

// The longest output line shown whole. Of a longer line, on either stream,
// the first 64 KiB are shown, ended with "…" (cut before a character, not
// inside one), and the rest up to its LF is skipped; the lines after it
// come as usual. No script prints such a line: this only keeps one that
// does from being held in memory whole.
inline constexpr size_t kMaxLogLineBytes = 64 * 1024;

// How much error output is kept until PowerShell has ended: its last
// 1 MiB, from the first line that begins within it, shown after a line
// "…" that tells that the error output's beginning was left out. The end
// of the error output is what tells why an installation failed.
inline constexpr size_t kMaxErrorOutputBytes = 1024 * 1024;

// How long the error output may stay open once PowerShell has ended: a
// background process of the script that keeps the stream must not keep
// the installation from finishing.
inline constexpr std::chrono::milliseconds kErrorOutputGrace{2000};

// install_product for the release in `payload`: checks install.ps1, runs
// it, emits each standard-output line as "install-log" as soon as it is
// read, then the trimmed, non-blank error-output lines, and judges the exit
// code. Bytes that are not UTF-8 (a console program printing in its code
// page) are shown as U+FFFD in their line; every line is read to the end
// of both streams, within the bounds above. Every event is emitted before
// it returns. Never ends PowerShell.
Result<void> run_install_script(AppHandle& app,
                                const std::filesystem::path& payload);

}  // namespace kv

#endif  // KESTROVA_PRODUCT_INSTALL_SCRIPT_H_
