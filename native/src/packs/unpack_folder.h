// Writing unpacked entries inside one work folder, and nowhere else.
#ifndef KESTROVA_PACKS_UNPACK_FOLDER_H_
#define KESTROVA_PACKS_UNPACK_FOLDER_H_

#include <filesystem>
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
  explicit UnpackFile(int fd) : fd_(fd) {}
  UnpackFile(UnpackFile&& other) noexcept;
  UnpackFile& operator=(UnpackFile&&) = delete;
  ~UnpackFile();

  // Writes all of `bytes`; fails with the system's error text.
  Result<void> write(std::span<const char> bytes);
  // Closes the file, reporting a failure of the close itself.
  Result<void> close();

 private:
  int fd_;
};

// The work folder of one installation. Every path is given as plain pieces
// (no "", ".", ".." or separators) and resolved from the folder itself one
// piece at a time: a link met on the way, or at the end, is never followed
// and never created, so nothing is ever written outside the folder, even
// when something else changes the tree meanwhile. Failures are the
// system's error text.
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
  explicit UnpackFolder(int root_fd) : root_fd_(root_fd) {}
  // The open folder `pieces`, kept for the next call since entries come
  // grouped by folder.
  Result<int> folder_fd(std::span<const std::string_view> pieces, bool create);

  int root_fd_;
  std::vector<std::string> cached_pieces_;
  int cached_fd_ = -1;
};

}  // namespace kv

#endif  // KESTROVA_PACKS_UNPACK_FOLDER_H_
