/*
 * Builds the helpers declared in the header on Win32 calls, the standard library and libzip.
 * TempFolder names its folder from the process id and a static counter, clears anything already
 * there, creates it and removes it again on destruction. ScopedEnv records a variable's old value
 * before overwriting it, so its destructor can restore or delete it. run_program pipes a child's
 * two output streams, reads them on two threads, then waits for the exit code.
 */
#include "support/win32_testing.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <zip.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/executable_path.h"
#include "core/json_writer.h"
#include "core/path_text.h"
#include "core/process.h"
#include "core/remove_tree.h"
#include "core/win32/wide.h"

namespace kv::testing {
namespace fs = std::filesystem;

TempFolder::TempFolder() {
  static std::atomic<int> counter{0};
  wchar_t buffer[MAX_PATH + 1];
  // GetTempPathW returns the length without the terminating null, so building the wstring from
  // (buffer, n) keeps only the path; zero means the call failed.
  DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  EXPECT_GT(n, 0u);
  // Example: process 4242 making its third folder gets a name starting "kv-4242-2", since the
  // counter starts at 0 and is post-incremented.
  path_ =
      fs::path(std::wstring(buffer, n)) /
      path_from_utf8("kv-" + std::to_string(GetCurrentProcessId()) + "-" +
                     std::to_string(counter++) + " z\xC3\xA9\xE4\xB8\xAD'd");
  // The standard library's removal follows links to folders here.
  remove_tree(path_);
  fs::create_directories(path_);
}

TempFolder::~TempFolder() { remove_tree(path_); }

fs::path TempFolder::operator/(std::string_view relative) const {
  // make_preferred turns the forward slashes of "a/b.txt" into backslashes, so the result compares
  // and prints like a native path.
  return (path_ / path_from_utf8(relative)).make_preferred();
}

fs::path TempFolder::write(std::string_view relative,
                           std::string_view bytes) const {
  fs::path target = *this / relative;
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(out.good()) << utf8(target);
  return target;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::string> wait_for_file(const fs::path& path,
                                         std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::error_code ec;
    if (fs::exists(path, ec)) return read_file(path);
    // The deadline is checked only after the existence test, so a file already present is returned
    // even with a zero limit.
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

namespace {

std::optional<std::wstring> get_env(const std::wstring& name) {
  // The error code is reset first because a zero return alone can't tell an unset variable from
  // one set to an empty value; only ERROR_ENVVAR_NOT_FOUND means unset.
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::wstring();
  }
  // Asked with a null buffer, the call returns the size including the terminating null; the second
  // call returns the length without it. For "abc" n is 4, then 3, and resize drops the extra
  // character.
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name.c_str(), value.data(), n);
  value.resize(n);
  return value;
}

void set_env(const std::wstring& name, const std::optional<std::wstring>& v) {
  // A null value pointer makes SetEnvironmentVariableW delete the variable, which is how a nullopt
  // old value removes it again.
  SetEnvironmentVariableW(name.c_str(), v ? v->c_str() : nullptr);
}

}  // namespace

// name_ is declared before old_, so it is initialised first and get_env sees the widened name; the
// old value is captured before set_env overwrites it.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(widen(name)), old_(get_env(name_)) {
  set_env(name_, value ? std::optional(widen(*value)) : std::nullopt);
}

ScopedEnv::ScopedEnv(std::string name, const fs::path& value)
    : name_(widen(name)), old_(get_env(name_)) {
  set_env(name_, value.native());
}

ScopedEnv::~ScopedEnv() { set_env(name_, old_); }

fs::path test_bin_dir() { return executable_path()->parent_path(); }

// Splits at each LF; text after the last LF becomes a final line, while a trailing LF adds no
// empty one. "a\r\nb\n" gives {"a", "b"}, and "a\n\nb" gives {"a", "", "b"}.
std::vector<std::string> RunOutput::lines() const {
  std::vector<std::string> out_lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t lf = out.find('\n', start);
    std::string line = out.substr(
        start, lf == std::string::npos ? std::string::npos : lf - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out_lines.push_back(std::move(line));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return out_lines;
}

namespace {

std::string drain(std::unique_ptr<PipeReader> reader) {
  std::string text;
  if (!reader) return text;
  char buffer[4096];
  for (;;) {
    Result<size_t> n = reader->read(buffer);
    if (!n || *n == 0) return text;
    text.append(buffer, *n);
  }
}

}  // namespace

RunOutput run_program(const fs::path& program,
                      const std::vector<std::string>& args,
                      std::optional<fs::path> cwd) {
  ProcessSpec spec;
  spec.program = path_to_utf8(program);
  spec.args = args;
  spec.cwd = std::move(cwd);
  spec.out = Stdio::kPipe;
  spec.err = Stdio::kPipe;
  RunOutput result;
  auto child = start_process(spec);
  EXPECT_TRUE(child.has_value()) << (child ? "" : child.error());
  if (!child) return result;
  std::string err;
  // Standard error is read on its own thread while this one reads standard output, so a child that
  // fills one pipe can't stall while the other is being read; the lambda owns the moved reader.
  std::thread err_reader([&, reader = (*child)->take_stderr()]() mutable {
    err = drain(std::move(reader));
  });
  result.out = drain((*child)->take_stdout());
  err_reader.join();
  result.err = std::move(err);
  Result<int> code = (*child)->wait();
  EXPECT_TRUE(code.has_value());
  result.exit_code = code.value_or(-1);
  return result;
}

RunOutput run_invoke(const std::vector<std::string>& args) {
  return run_program(test_bin_dir() / "kestrova-invoke.exe", args);
}

void write_zip(const fs::path& path, const ZipEntries& entries) {
  int error = 0;
  zip_t* archive =
      zip_open(path_to_utf8(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr) << error;
  for (const auto& [name, bytes] : entries) {
    zip_source_t* source =
        zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    ASSERT_NE(source, nullptr);
    zip_int64_t index =
        zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << zip_strerror(archive);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                             ZIP_CM_STORE, 0);
  }
  ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

std::string utf8(const fs::path& path) { return path_to_utf8(path); }

std::string json_string(std::string_view text) { return json_quote(text); }

}  // namespace kv::testing
