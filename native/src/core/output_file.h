// A file that the program made and writes: an unpacked pack entry, a
// download arriving.
#ifndef KESTROVA_CORE_OUTPUT_FILE_H_
#define KESTROVA_CORE_OUTPUT_FILE_H_

#include <cstdint>
#include <span>

#include "core/result.h"

namespace kv {

class OutputFile {
 public:
  // Takes over `handle`, the platform's handle of a file open for writing
  // (a descriptor, or a Windows HANDLE).
  explicit OutputFile(std::intptr_t handle) : handle_(handle) {}
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Closes the file when close() was not called.
  ~OutputFile();

  // Writes all of `bytes` at the end of what was written so far. Fails
  // with the system's error text.
  Result<void> write(std::span<const char> bytes);

  // Waits until the file's data is on the disk itself, not only in the
  // system's cache, so that it survives the machine going down (its name
  // is the folder's business: HeldFolder::sync). Fails with the system's
  // error text.
  Result<void> sync();

  // Closes the file, reporting a failure of the close itself.
  Result<void> close();

 private:
  std::intptr_t handle_;
};

}  // namespace kv

#endif  // KESTROVA_CORE_OUTPUT_FILE_H_
