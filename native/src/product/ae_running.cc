#include "product/ae_running.h"

#include <memory>
#include <string>

#include "core/text.h"
#include "product/plain_thread.h"
#include "product/product_commands.h"

namespace kv {
namespace {

// Everything `pipe` delivers up to its end, or its read error.
Result<std::string> read_to_end(PipeReader& pipe) {
  std::string bytes;
  char buf[16 * 1024];
  for (;;) {
    KV_ASSIGN_OR_RETURN(size_t n, pipe.read(buf));
    if (n == 0) return bytes;
    bytes.append(buf, n);
  }
}

}  // namespace

ProcessSpec tasklist_spec() {
  return ProcessSpec{.program = "tasklist",
                     .args = {"/FI", "IMAGENAME eq AfterFX.exe", "/NH"},
                     .cwd = std::nullopt,
                     .in = Stdio::kNull,
                     .out = Stdio::kPipe,
                     .err = Stdio::kPipe,
                     .console = ConsoleWindow::kHidden};
}

bool names_after_effects(std::string_view output) {
  return ascii_lower(utf8_lossy(output)).find("afterfx.exe") !=
         std::string::npos;
}

bool is_ae_running() {
  Result<std::unique_ptr<ChildProcess>> child = start_process(tasklist_spec());
  if (!child) return false;
  std::unique_ptr<PipeReader> out = (*child)->take_stdout();
  std::unique_ptr<PipeReader> err = (*child)->take_stderr();
  if (!out || !err) return false;
  // The error output is drained at the same time, so that a tasklist
  // filling that pipe never blocks before its standard output ends.
  Result<std::thread> drain =
      start_plain_thread([pipe = std::move(err)]() mutable {
        (void)read_to_end(*pipe);
        pipe.reset();
      });
  if (!drain) return false;
  Result<std::string> text = read_to_end(*out);
  out.reset();
  drain->join();
  if (!(*child)->wait() || !text) return false;
  return names_after_effects(*text);
}

}  // namespace kv
