#include "packs/pack_install.h"

#include <errno.h>

#include <memory>
#include <system_error>

#include "bridge/folders.h"
#include "core/os_error.h"
#include "core/path_text.h"
#include "packs/entry_name.h"
#include "packs/pack_library.h"
#include "packs/pack_reader.h"
#include "packs/unpack_folder.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

constexpr size_t kCopyBuffer = 256 * 1024;

// Removes the work folder when the installation ends without renaming it.
class WorkFolderGuard {
 public:
  explicit WorkFolderGuard(fs::path path) : path_(std::move(path)) {}
  ~WorkFolderGuard() {
    if (armed_) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
  }
  void disarm() { armed_ = false; }

 private:
  fs::path path_;
  bool armed_ = true;
};

std::string cant_make(const std::string& path, std::string_view error) {
  return "Can't make " + path + ": " + std::string(error);
}

std::string cant_write(const std::string& path, std::string_view error) {
  return "Can't write " + path + ": " + std::string(error);
}

// Unpacks every entry of `pack` into `work`, reporting bytes written.
Result<void> unpack_entries(const OpenedPack& pack, const fs::path& work,
                            PackProgress& progress) {
  auto folder = UnpackFolder::open(work);
  if (!folder) return Fail(cant_make(path_to_utf8(work), folder.error()));
  const std::string work_text = path_to_utf8(work);
  const uint64_t total = pack.info.size == 0 ? 1 : pack.info.size;
  uint64_t done = 0;
  auto buffer = std::make_unique<char[]>(kCopyBuffer);

  const auto& entries = pack.archive.entries();
  for (uint64_t i = 0; i < entries.size(); ++i) {
    auto reader = pack.archive.open_entry(i);
    if (!reader) return Fail("The pack file is damaged: " + reader.error());
    const std::string& name = entries[i].name;
    auto rest = entry_rest(name, pack.root);
    if (!rest) continue;
    const std::string target = work_text + "/" + std::string(*rest);
    const std::vector<std::string_view> pieces = rest_pieces(*rest);

    if (name.back() == '/') {
      if (auto made = folder->make_folders(pieces); !made) {
        return Fail(cant_make(target, made.error()));
      }
      continue;
    }

    const std::string_view parent_rest = rest->substr(
        0, rest->rfind('/') == std::string_view::npos ? 0 : rest->rfind('/'));
    const std::span<const std::string_view> parent_pieces(pieces.data(),
                                                          pieces.size() - 1);
    if (auto made = folder->make_folders(parent_pieces); !made) {
      const std::string parent =
          parent_rest.empty() ? work_text
                              : work_text + "/" + std::string(parent_rest);
      return Fail(cant_make(parent, made.error()));
    }
    // A name ending in "/." names its folder, which can't be a file.
    if (rest->ends_with("/."))
      return Fail(cant_write(target, os_error_text(EISDIR)));
    auto file = folder->create_file(pieces);
    if (!file) return Fail(cant_write(target, file.error()));
    for (;;) {
      auto n = reader->read(std::span<char>(buffer.get(), kCopyBuffer));
      if (!n) {
        (void)file->close();
        return Fail("The pack file is damaged (" + std::string(*rest) +
                    "): " + n.error());
      }
      if (*n == 0) break;
      if (auto wrote = file->write(std::span<const char>(buffer.get(), *n));
          !wrote) {
        (void)file->close();
        return Fail(cant_write(target, wrote.error()));
      }
      done += *n;
      progress.report(done, total);
    }
    if (auto closed = file->close(); !closed) {
      return Fail(cant_write(target, closed.error()));
    }
  }
  return {};
}

}  // namespace

Result<InstallResult> install_pack_file(const std::string& path,
                                        PackProgress& progress) {
  return install_pack_file(path, progress, InstallHooks{});
}

Result<InstallResult> install_pack_file(const std::string& path,
                                        PackProgress& progress,
                                        const InstallHooks& hooks) {
  KV_ASSIGN_OR_RETURN(OpenedPack pack, open_pack_file(path));
  const std::string& id = pack.info.id;

  const fs::path staging = staging_dir();
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return Fail(cant_make(path_to_utf8(staging), os_error_text(ec)));

  // The work folder must be new: unpacking never goes into a folder that
  // something else prepared.
  const fs::path work = staging / (id + "-" + unique_suffix());
  const bool created = fs::create_directory(work, ec);
  if (ec || !created) {
    return Fail(cant_make(path_to_utf8(work),
                          ec ? os_error_text(ec) : os_error_text(EEXIST)));
  }
  WorkFolderGuard guard(work);

  KV_TRY(unpack_entries(pack, work, progress));

  if (!fs::is_regular_file(work / "pack.json", ec) ||
      !fs::is_directory(work / "presets", ec)) {
    return Fail("The pack file has no pack.json or presets folder");
  }

  const fs::path packs = packs_dir();
  fs::create_directories(packs, ec);
  if (ec) return Fail(cant_make(path_to_utf8(packs), os_error_text(ec)));

  const fs::path destination = packs / id;
  std::optional<std::string> replaced;
  std::optional<fs::path> aside;
  (void)fs::status(destination, ec);
  if (!ec) {
    auto old = read_installed_pack(destination, id);
    replaced = old ? old->version : "";
    fs::path old_path = staging / (id + "-old-" + unique_suffix());
    fs::rename(destination, old_path, ec);
    if (ec) {
      return Fail("Can't replace the installed \"" + pack.info.name +
                  "\" (is a file in it open?): " + os_error_text(ec));
    }
    aside = std::move(old_path);
  }

  if (hooks.before_final_rename) hooks.before_final_rename(work, destination);
  fs::rename(work, destination, ec);
  if (ec) {
    const std::string error = os_error_text(ec);
    if (aside) {
      std::error_code back;
      fs::rename(*aside, destination, back);
    }
    return Fail("Can't install \"" + pack.info.name + "\": " + error);
  }
  guard.disarm();
  if (aside) fs::remove_all(*aside, ec);

  auto installed = read_installed_pack(destination, id);
  return InstallResult{installed ? std::move(*installed) : std::move(pack.info),
                       std::move(replaced)};
}

}  // namespace kv
