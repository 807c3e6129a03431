// A fresh folder for one test, removed afterwards.
#ifndef KESTROVA_TESTING_TEMP_DIR_H_
#define KESTROVA_TESTING_TEMP_DIR_H_

#include <filesystem>
#include <string>
#include <string_view>

namespace kv::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / relative, with its parent folders created.
  std::filesystem::path make_parent(std::string_view relative) const;
  // Writes `bytes` to path() / relative (parents created) and returns it.
  std::filesystem::path write(std::string_view relative,
                              std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

// The whole content of a file ("" when it can't be read).
std::string read_file(const std::filesystem::path& path);

// Sets an environment variable for the current scope and restores it.
class ScopedEnv {
 public:
  // `value` nullptr unsets the variable.
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace kv::testing

#endif  // KESTROVA_TESTING_TEMP_DIR_H_
