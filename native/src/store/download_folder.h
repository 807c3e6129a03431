// The downloads folder as the store client uses it: held open, so that
// every file it makes, replaces or removes there is named inside that very
// folder, and no link is ever followed, neither in the folder's place nor
// at a file's name. open() is common code; the other members are the
// platform's (a folder descriptor with openat and friends on Linux; a held
// folder handle, CREATE_NEW and FILE_FLAG_OPEN_REPARSE_POINT on Windows).
#ifndef KESTROVA_STORE_DOWNLOAD_FOLDER_H_
#define KESTROVA_STORE_DOWNLOAD_FOLDER_H_

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.h"
#include "core/stdio_file.h"

namespace kv {

class DownloadFolder {
 public:
  // Makes `path` with its missing parents where it is missing, and opens it.
  // A link or anything but a folder in its place is refused, never followed.
  // Fails with the system's error text.
  static Result<DownloadFolder> open(const std::filesystem::path& path);

  DownloadFolder(DownloadFolder&& other) noexcept;
  DownloadFolder& operator=(DownloadFolder&& other) noexcept;
  DownloadFolder(const DownloadFolder&) = delete;
  DownloadFolder& operator=(const DownloadFolder&) = delete;
  ~DownloadFolder();

  const std::filesystem::path& path() const { return path_; }

  // Creates the file `name` anew for writing, in place of the file or link
  // that had that name (a link itself, never what it points to); the new
  // file is made only where nothing is, so it is never a link's target.
  // Fails with the system's error text (a folder of that name, say).
  Result<StdioFile> create_file(const std::string& name);

  // Removes the file `name`, which this program made. Fails with the
  // system's error text; a missing file is no failure. (Not for entries
  // that may be links: Wine's DeleteFileW removes a Unix link's target.)
  Result<void> remove_file(const std::string& name);

  // Renames the file `from` to `to`, replacing a file or link named `to`
  // (the link itself, never its target). Fails with the system's error
  // text.
  Result<void> rename_file(const std::string& from, const std::string& to);

 private:
  DownloadFolder(std::filesystem::path path, intptr_t handle)
      : path_(std::move(path)), handle_(handle) {}
  // The platform's part of open(): makes `path` itself (its parent exists)
  // and opens it, refusing anything but a folder in its place.
  static Result<DownloadFolder> open_made(const std::filesystem::path& path);
  void close();

  std::filesystem::path path_;
  intptr_t handle_;  // the platform's handle of the open folder
};

}  // namespace kv

#endif  // KESTROVA_STORE_DOWNLOAD_FOLDER_H_
