// Writing unpacked entries inside one work folder, and nowhere else.
#ifndef KESTROVA_PACKS_UNPACK_FOLDER_H_
#define KESTROVA_PACKS_UNPACK_FOLDER_H_

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/held_folder.h"
#include "core/output_file.h"
#include "core/result.h"

namespace kv {

// How the unpacked files reach the disk itself before the pack is swapped
// in.
enum class FlushMethod {
  // Together, once all are written: the caller syncs the file system
  // (HeldFolder::sync_file_system). Where the system has no such call
  // (Windows) each file is flushed as it is closed all the same.
  kFileSystem,
  // Each file as it is closed, and each folder made (for comparison).
  kEachFile,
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
  // Unpacks into `root`, which outlives this object.
  UnpackFolder(const HeldFolder& root, FlushMethod flush);
  UnpackFolder(UnpackFolder&& other) noexcept;
  UnpackFolder& operator=(UnpackFolder&&) = delete;
  ~UnpackFolder();

  // Makes the folder `pieces` and every missing folder above it.
  Result<void> make_folders(std::span<const std::string_view> pieces);

  // Creates the file `pieces` (its folder must exist) for writing. Answers
  // nullopt when a regular file of that name exists already (an earlier
  // entry made it, and the first entry of a name wins); anything else in
  // its place is a failure.
  Result<std::optional<OutputFile>> create_file(
      std::span<const std::string_view> pieces);

  // Closes a file that create_file made, flushing it first as the flush
  // method and the platform ask.
  Result<void> close_file(OutputFile& file);

  // Ends the unpacking: with FlushMethod::kEachFile, waits until the names
  // of the folders written to are on the disk itself.
  Result<void> finish();

 private:
  // The platform's open folders: the work folder, and the last folder
  // resolved, kept for the next call since entries come grouped by folder.
  struct State;

  std::unique_ptr<State> state_;
};

}  // namespace kv

#endif  // KESTROVA_PACKS_UNPACK_FOLDER_H_
