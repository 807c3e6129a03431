// The downloads folder as the store client uses it: a held folder, so that
// every file it makes, replaces or removes there is named inside that very
// folder, and no link is ever followed, neither in the folder's place nor
// at a file's name.
#ifndef KESTROVA_STORE_DOWNLOAD_FOLDER_H_
#define KESTROVA_STORE_DOWNLOAD_FOLDER_H_

#include <filesystem>
#include <string>
#include <string_view>

#include "core/held_folder.h"
#include "core/output_file.h"
#include "core/result.h"

namespace kv {

class DownloadFolder {
 public:
  // Makes `path` with its missing parents where it is missing, and opens
  // it. A link or anything but a folder in its place is refused, never
  // followed: fails with HeldFolder::open's messages.
  static Result<DownloadFolder> open(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return folder_.path(); }

  // Creates the file `name` anew for writing, in place of the file or link
  // that had that name (a link itself, never what it points to): it is
  // made under a fresh name of its own, "{name}.{unique suffix}.new", where
  // nothing is, then moved over `name`. Files of that form that a process
  // left when it ended between the two are removed first, so the caller
  // keeps other writers of `name` away (the pack id's lock). Fails with
  // the system's error text (a folder of that name, say).
  Result<OutputFile> create_file(const std::string& name);

  // Removes the file `name`, never what a link of that name points to. A
  // missing file is no failure; failures are the system's error text.
  Result<void> remove_file(const std::string& name);

  // Renames the file `from` to `to`, replacing a file or link named `to`
  // (the link itself, never its target). Fails with the system's error
  // text.
  Result<void> rename_file(const std::string& from, const std::string& to);

 private:
  explicit DownloadFolder(HeldFolder folder) : folder_(std::move(folder)) {}

  HeldFolder folder_;
};

}  // namespace kv

#endif  // KESTROVA_STORE_DOWNLOAD_FOLDER_H_
