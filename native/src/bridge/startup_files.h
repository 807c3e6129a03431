// Pack files named on the command line.
#ifndef KESTROVA_BRIDGE_STARTUP_FILES_H_
#define KESTROVA_BRIDGE_STARTUP_FILES_H_

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// True when the last 7 bytes of `argument`, with A-Z folded, are ".kvpack"
// and it names an existing file (links followed). Touches the file system
// only when the suffix matches; any query error answers false.
bool is_pack_arg(std::string_view argument);

// The arguments after argument 0 that pass is_pack_arg, unchanged, in
// order, duplicates kept.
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
