// Writing unpacked entries inside one work folder, and nowhere else.
#ifndef KESTROVA_PACKS_UNPACK_FOLDER_H_
#define KESTROVA_PACKS_UNPACK_FOLDER_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kv {

// An open file being written by the unpacker.
class UnpackFile {
 public:
  // Takes over `handle`, the platform's handle of the open file (a file
  // descriptor, or a Windows HANDLE).
  explicit UnpackFile(std::intptr_t handle) : handle_(handle) {}
  UnpackFile(UnpackFile&& other) noexcept;
  UnpackFile& operator=(UnpackFile&&) = delete;
  ~UnpackFile();

  // Writes all of `bytes`; fails with the system's error text.
  Result<void> write(std::span<const char> bytes);
  // Closes the file, reporting a failure of the close itself.
  Result<void> close();

 private:
  std::intptr_t handle_;
};

// The work folder of one installation. Every path is given as plain pieces
// (no "", ".", ".." or separators) and resolved from the folder itself one
// piece at a time: a link met on the way, or at the end, is never followed
// and never created, so nothing is ever written outside the folder, even
// when something else changes the tree meanwhile. On Windows the names
// that the system treats specially (device names such as CON or LPT1 with
// or without an extension, names ending in "." or " ", ":" streams,
// reserved characters) are refused. Failures are the system's error text.
class UnpackFolder {
 public:
  static Result<UnpackFolder> open(const std::filesystem::path& dir);
  UnpackFolder(UnpackFolder&& other) noexcept;
  UnpackFolder& operator=(UnpackFolder&&) = delete;
  ~UnpackFolder();

  // Makes the folder `pieces` and every missing folder above it.
  Result<void> make_folders(std::span<const std::string_view> pieces);

  // Creates the file `pieces` (its folder must exist) for writing. Answers
  // nullopt when a regular file of that name exists already (an earlier
  // entry made it, and the first entry of a name wins); anything else in
  // its place is a failure.
  Result<std::optional<UnpackFile>> create_file(
      std::span<const std::string_view> pieces);

 private:
  // The platform's open folders: the work folder, and the last folder
  // resolved, kept for the next call since entries come grouped by folder.
  struct State;
  explicit UnpackFolder(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace kv

#endif  // KESTROVA_PACKS_UNPACK_FOLDER_H_
