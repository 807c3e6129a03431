// Helpers of the Windows tests: folders with awkward names, files, the
// environment, running programs and waiting for what they leave behind.
#ifndef KESTROVA_TESTS_WIN32_SUPPORT_WIN32_TESTING_H_
#define KESTROVA_TESTS_WIN32_SUPPORT_WIN32_TESTING_H_

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/app_handle.h"

namespace kv::testing {

// An application handle that only counts the events sent to it and
// answers every dialog as closed.
class CountingApp : public AppHandle {
 public:
  Result<void> emit(std::string_view, std::string) override {
    ++events;
    return {};
  }
  std::optional<std::vector<std::filesystem::path>> show_open_dialog(
      const OpenDialogSpec&) override {
    return std::nullopt;
  }
  MessageAnswer show_message_dialog(const MessageDialogSpec&) override {
    return MessageAnswer::kClosed;
  }
  void show_main_window() override {}
  std::optional<std::filesystem::path> resource_dir() override {
    return std::nullopt;
  }
  std::atomic<int> events{0};
};

// A fresh folder under the temporary folder whose name holds non-ASCII
// letters, an apostrophe and a blank ("kv-<pid>-<n> zé中'd"), removed with
// everything in it when dropped.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() joined with the UTF-8 relative path `relative` ("a/b.txt").
  std::filesystem::path operator/(std::string_view relative) const;
  // Writes `bytes` to `relative`, creating the folders above it.
  std::filesystem::path write(std::string_view relative,
                              std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

// The whole file, or nullopt when it can't be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Waits up to `limit` for `path` to exist and returns its bytes (for the
// records of stand-ins started without waiting); nullopt on time-out.
std::optional<std::string> wait_for_file(
    const std::filesystem::path& path,
    std::chrono::milliseconds limit = std::chrono::seconds(20));

// Sets (or with nullopt removes) an environment variable of this process
// and restores the old value when dropped. UTF-8.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ScopedEnv(std::string name, const std::string& value)
      : ScopedEnv(std::move(name), std::optional<std::string>(value)) {}
  ScopedEnv(std::string name, const std::filesystem::path& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

// The folder that holds the test program, the stand-ins and the copy of
// kestrova-invoke.exe.
std::filesystem::path test_bin_dir();

struct RunOutput {
  int exit_code = -1;
  std::string out;
  std::string err;
  // `out` split at LF (CR LF counts as LF too), without a last empty line.
  std::vector<std::string> lines() const;
};

// Runs `program` (a full path) with `args`, standard output and error
// piped, and waits for it.
RunOutput run_program(const std::filesystem::path& program,
                      const std::vector<std::string>& args,
                      std::optional<std::filesystem::path> cwd = std::nullopt);

// Runs bin/win32-tests/kestrova-invoke.exe with `args`.
RunOutput run_invoke(const std::vector<std::string>& args);

// The entries of a pack file: (name, bytes), in order.
using ZipEntries = std::vector<std::pair<std::string, std::string>>;

// Writes a ZIP file with `entries` (stored, not compressed) at `path`.
void write_zip(const std::filesystem::path& path, const ZipEntries& entries);

// The path as UTF-8 (for JSON arguments and expectations).
std::string utf8(const std::filesystem::path& path);

// `text` as a JSON string literal.
std::string json_string(std::string_view text);

}  // namespace kv::testing

#endif  // KESTROVA_TESTS_WIN32_SUPPORT_WIN32_TESTING_H_
