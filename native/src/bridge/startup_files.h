// Pack files named on the command line.
#ifndef KESTROVA_BRIDGE_STARTUP_FILES_H_
#define KESTROVA_BRIDGE_STARTUP_FILES_H_

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// True when the last 7 bytes of `argument`, with A-Z folded, are ".kvpack"
// and it names an existing file (links followed), as it stands or as
// find_shown_path finds it again; also when find_shown_path can't tell
// which file it names, so that the page says so. Touches the file system
// only when the suffix matches; any query error answers false.
bool is_pack_arg(std::string_view argument);

// The arguments after argument 0 that pass is_pack_arg, in order,
// duplicates kept, as texts for the page: unchanged, but with U+FFFD for
// bytes that are not UTF-8.
std::vector<std::string> pack_args(const std::vector<std::string>& arguments);

// The first start's pack files, handed to the page once.
class StartupFiles {
 public:
  explicit StartupFiles(std::vector<std::string> files)
      : files_(std::move(files)) {}
  // The whole list, leaving it empty: every later call answers {}.
  std::vector<std::string> take();

 private:
  std::mutex mu_;
  std::vector<std::string> files_;
};

}  // namespace kv

#endif  // KESTROVA_BRIDGE_STARTUP_FILES_H_
