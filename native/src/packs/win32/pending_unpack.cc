// Placeholder for the pack library's Windows platform files until the real
// ones are in: unpacking fails with a clear message, and the folder walk
// goes through std::filesystem without descending into links.
#include <system_error>

#include "core/text.h"
#include "packs/pack_library.h"
#include "packs/unpack_folder.h"

namespace kv {
namespace {

// The text returned by every unpacking call below that writes.
constexpr char kPending[] =
    "Installing packs is not available in this Windows build yet.";

// Only the text after the last dot counts, in any letter case: "a.Json" is true, while ".json"
// (dot first) and "a.jsonx" are false.
bool has_json_extension(const std::filesystem::path& name) {
  const std::wstring text = name.native();
  const size_t dot = text.rfind(L'.');
  if (dot == std::wstring::npos || dot == 0) return false;
  const std::wstring ext = text.substr(dot + 1);
  return ext.size() == 4 &&
         ascii_iequals(std::string(ext.begin(), ext.end()), "json");
}

// Uses symlink_status, so a link is judged as itself. A link to a folder is neither a folder nor a
// regular file here, so it adds no bytes, no count and no descent. Only real folders recurse
// through count_folder. When the status can't be read, the totals are left unchanged.
void count_entry(const std::filesystem::directory_entry& entry, uint64_t& size,
                 uint32_t& count, CountJson count_json) {
  std::error_code ec;
  const auto status = entry.symlink_status(ec);
  if (ec) return;
  if (std::filesystem::is_directory(status)) {
    count_folder(entry.path(), size, count, count_json);
    return;
  }
  // Only regular files add bytes, and a failed file_size adds none.
  const uintmax_t bytes = std::filesystem::is_regular_file(status)
                              ? entry.file_size(ec)
                              : uintmax_t{0};
  if (!ec) size += bytes;
  if (count_json == CountJson::kYes &&
      std::filesystem::is_regular_file(status) &&
      has_json_extension(entry.path().filename()))
    ++count;
}

}  // namespace

// The moved-from object is left with -1, so it holds no descriptor.
UnpackFile::UnpackFile(UnpackFile&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}
UnpackFile::~UnpackFile() = default;
Result<void> UnpackFile::write(std::span<const char>) { return Fail(kPending); }
Result<void> UnpackFile::close() { return {}; }

Result<UnpackFolder> UnpackFolder::open(const std::filesystem::path&) {
  return Fail(kPending);
}
UnpackFolder::UnpackFolder(UnpackFolder&& other) noexcept
    : root_fd_(other.root_fd_) {}
UnpackFolder::~UnpackFolder() = default;
Result<void> UnpackFolder::make_folders(std::span<const std::string_view>) {
  return Fail(kPending);
}
Result<std::optional<UnpackFile>> UnpackFolder::create_file(
    std::span<const std::string_view>) {
  return Fail(kPending);
}

// When the folder can't be listed, the iterator is empty and nothing is added.
void count_folder(const std::filesystem::path& folder, uint64_t& size,
                  uint32_t& count, CountJson count_json) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    count_entry(entry, size, count, count_json);
}

// Counts every top-level entry except "presets", and never counts JSON files.
void count_pack_folder_rest(const std::filesystem::path& folder, uint64_t& size,
                            uint32_t& count) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().filename() == "presets") continue;
    std::error_code status_ec;
    if (std::filesystem::is_directory(entry.path(), status_ec))
      count_folder(entry.path(), size, count, CountJson::kNo);
    else
      count_entry(entry, size, count, CountJson::kNo);
  }
}

}  // namespace kv
