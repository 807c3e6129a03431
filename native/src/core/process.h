// Starting child processes (one implementation per platform).
#ifndef KESTROVA_CORE_PROCESS_H_
#define KESTROVA_CORE_PROCESS_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace kv {

// What one standard stream of the child is connected to.
enum class Stdio { kNull, kPipe, kInherit };

// Whether the child may open a console window (meaningful on Windows only,
// where kHidden adds CREATE_NO_WINDOW).
enum class ConsoleWindow { kHidden, kDefault };

struct ProcessSpec {
  // A bare name is looked up through the usual program search; a name
  // holding a separator is used as a path. On POSIX the search is PATH's;
  // on Windows ".exe" is added to a name without extension, and the
  // folders are the program's own, the system folder, the Windows folder,
  // then PATH's. UTF-8.
  std::string program;
  // Without argument 0; UTF-8. On Windows they are joined into one command
  // line with the C runtime's quoting (an argument holding a blank or tab,
  // or an empty one, goes in double quotes).
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;
  Stdio in = Stdio::kNull;
  Stdio out = Stdio::kNull;
  Stdio err = Stdio::kNull;
  ConsoleWindow console = ConsoleWindow::kHidden;
};

// The read end of a child's piped output stream.
class PipeReader {
 public:
  virtual ~PipeReader() = default;
  // Up to buffer.size() bytes; 0 at the end of the stream.
  virtual Result<size_t> read(std::span<char> buffer) = 0;
};

// A started child. Dropping it without wait() leaves the child running (it
// is reaped in the background), which is what fire-and-forget callers want.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // The pipes asked for in the spec; nullptr for streams not piped. The
  // caller may take them and read them from other threads.
  virtual std::unique_ptr<PipeReader> take_stdout() = 0;
  virtual std::unique_ptr<PipeReader> take_stderr() = 0;
  // Waits for the child's end. The exit code as the platform gives it: on
  // Windows the 32-bit code; on POSIX the status code, or 128 + the signal
  // number for a child ended by a signal.
  virtual Result<int> wait() = 0;
};

// Starts the child. Fails with "program not found" when the search finds
// no such program, else with the system's error text.
Result<std::unique_ptr<ChildProcess>> start_process(const ProcessSpec& spec);

// The id of the running process (for unique work names).
uint64_t current_process_id();

// Starts a child with null streams and does not wait for it; every failure
// is ignored. For the system handlers (browser, file manager).
void start_detached(const ProcessSpec& spec);

}  // namespace kv

#endif  // KESTROVA_CORE_PROCESS_H_
