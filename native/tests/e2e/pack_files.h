// Pack files for the end-to-end tests, written with libzip.
#ifndef KESTROVA_TESTS_E2E_PACK_FILES_H_
#define KESTROVA_TESTS_E2E_PACK_FILES_H_

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kv::testing {

struct PackSpec {
  std::string id;
  std::string name;
  std::string version = "1.0";
  std::vector<std::string> categories = {"Looks"};
  int presets = 2;
  size_t preset_bytes = 0;  // random bytes per preset; 0: a short text
  // Extra incompressible bytes (stored, not deflated) in one preset, so
  // that unpacking takes long enough to show its progress.
  size_t ballast = 0;
  // Every entry stored, none deflated: quick to write when there are many.
  bool stored = false;
  // Further entries, name and data, written as they are.
  std::vector<std::pair<std::string, std::string>> extra;
};

// Writes the pack at `path` and returns it.
std::filesystem::path write_pack(const std::filesystem::path& path,
                                 const PackSpec& spec);

// An installed copy of a pack, as the installer leaves it, in `packs_dir`.
void install_pack_folder(const std::filesystem::path& packs_dir,
                         const PackSpec& spec);

}  // namespace kv::testing

#endif  // KESTROVA_TESTS_E2E_PACK_FILES_H_
