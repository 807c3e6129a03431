#include "packs/pack_install.h"

#include <errno.h>

#include <memory>
#include <system_error>
#include <unordered_set>

#include "bridge/folders.h"
#include "core/os_error.h"
#include "core/path_text.h"
#include "packs/entry_name.h"
#include "packs/pack_library.h"
#include "packs/pack_lock.h"
#include "packs/pack_reader.h"
#include "packs/staging_recovery.h"
#include "packs/swap.h"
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
                            PackProgress& progress,
                            const std::function<void()>& file_written) {
  auto folder = UnpackFolder::open(work);
  if (!folder) return Fail(cant_make(path_to_utf8(work), folder.error()));
  const std::string work_text = path_to_utf8(work);
  const uint64_t total = pack.info.size == 0 ? 1 : pack.info.size;
  uint64_t done = 0;
  auto buffer = std::make_unique<char[]>(kCopyBuffer);

  const auto& entries = pack.archive.entries();
  // The first of entries that share a name wins, as in open_pack_file:
  // later ones are skipped, so a second pack.json can't replace the one
  // that was checked.
  std::unordered_set<std::string_view> seen;
  for (uint64_t i = 0; i < entries.size(); ++i) {
    auto reader = pack.archive.open_entry(i);
    if (!reader) return Fail("The pack file is damaged: " + reader.error());
    const std::string& name = entries[i].name;
    if (!seen.insert(name).second) continue;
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
    auto created = folder->create_file(pieces);
    if (!created) return Fail(cant_write(target, created.error()));
    // Another spelling of an earlier entry's name ("a//b"): the first wins.
    if (!*created) continue;
    UnpackFile* file = &**created;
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
    file_written();
  }
  return {};
}

// The installation proper, under the lock of the pack's id.
Result<InstallResult> install_opened(OpenedPack pack, PackProgress& progress,
                                     const InstallHooks& hooks) {
  const std::string& id = pack.info.id;
  const fs::path staging = staging_dir();
  const fs::path packs = packs_dir();
  const fs::path destination = packs / id;
  auto step = [&](InstallStep s, const fs::path& work) {
    if (hooks.at_step) hooks.at_step(s, work, destination);
  };
  step(InstallStep::kLocked, fs::path());

  // The work folder must be new: unpacking never goes into a folder that
  // something else prepared. Its lock tells a recovery in another process
  // that it is in use.
  const fs::path work = staging / (id + "-" + unique_suffix());
  KV_ASSIGN_OR_RETURN(PackLock work_lock, lock_work_item(work, ""));
  std::error_code ec;
  const bool created = fs::create_directory(work, ec);
  if (ec || !created) {
    return Fail(cant_make(path_to_utf8(work),
                          ec ? os_error_text(ec) : os_error_text(EEXIST)));
  }
  WorkFolderGuard guard(work);
  step(InstallStep::kWorkFolderMade, work);

  KV_TRY(unpack_entries(pack, work, progress,
                        [&] { step(InstallStep::kFileWritten, work); }));

  if (!fs::is_regular_file(work / "pack.json", ec) ||
      !fs::is_directory(work / "presets", ec)) {
    return Fail("The pack file has no pack.json or presets folder");
  }
  step(InstallStep::kUnpacked, work);

  fs::create_directories(packs, ec);
  if (ec) return Fail(cant_make(path_to_utf8(packs), os_error_text(ec)));

  std::optional<std::string> replaced;
  // Where the replaced copy lies once the new one is in, with the lock that
  // keeps it from a recovery until it is removed.
  std::optional<fs::path> old_copy;
  std::optional<PackLock> aside_lock;
  (void)fs::status(destination, ec);
  if (!ec) {
    auto old = read_installed_pack(destination, id);
    replaced = old ? old->version : "";
    const std::string replace_error = "Can't replace the installed \"" +
                                      pack.info.name +
                                      "\" (is a file in it open?): ";
    Exchange exchanged = Exchange::kUnsupported;
    if (hooks.swap == SwapMethod::kExchange) {
      // packs/<id> names a whole copy at every moment: the old one, then
      // the new one, which leaves the old one under the work folder's name.
      auto result = exchange_paths(work, destination);
      if (!result) return Fail(replace_error + result.error());
      exchanged = *result;
      if (exchanged == Exchange::kDone) old_copy = work;
    }
    if (exchanged == Exchange::kUnsupported) {
      fs::path aside = staging / (id + "-old-" + unique_suffix());
      KV_ASSIGN_OR_RETURN(PackLock lock, lock_work_item(aside, id));
      fs::rename(destination, aside, ec);
      if (ec) return Fail(replace_error + os_error_text(ec));
      aside_lock = std::move(lock);
      step(InstallStep::kMovedAside, work);
      fs::rename(work, destination, ec);
      if (ec) {
        const std::string error = os_error_text(ec);
        std::error_code back;
        fs::rename(aside, destination, back);
        // A copy that can't go back stays aside, and its lock goes with
        // this call; the next recovery puts it back once packs/<id> is
        // free.
        return Fail("Can't install \"" + pack.info.name + "\": " + error);
      }
      old_copy = std::move(aside);
    }
  } else {
    fs::rename(work, destination, ec);
    if (ec) {
      return Fail("Can't install \"" + pack.info.name +
                  "\": " + os_error_text(ec));
    }
  }
  guard.disarm();
  step(InstallStep::kSwapped, work);
  if (old_copy) {
    // What can't be removed goes at the next recovery.
    fs::remove_all(*old_copy, ec);
    step(InstallStep::kOldRemoved, work);
  }

  auto installed = read_installed_pack(destination, id);
  return InstallResult{installed ? std::move(*installed) : std::move(pack.info),
                       std::move(replaced)};
}

Result<InstallResult> install_locked(const std::string& path,
                                     PackProgress& progress,
                                     const InstallHooks& hooks,
                                     const PackIdLock* held) {
  KV_ASSIGN_OR_RETURN(OpenedPack pack, open_pack_file(path));
  std::optional<PackIdLock> own;
  if (held == nullptr || held->id != pack.info.id) {
    KV_ASSIGN_OR_RETURN(own, lock_pack_id(pack.info.id));
  }
  recover_staging(pack.info.id);
  return install_opened(std::move(pack), progress, hooks);
}

}  // namespace

Result<InstallResult> install_pack_file(const std::string& path,
                                        PackProgress& progress) {
  return install_locked(path, progress, InstallHooks{}, nullptr);
}

Result<InstallResult> install_pack_file(const std::string& path,
                                        PackProgress& progress,
                                        const PackIdLock& held) {
  return install_locked(path, progress, InstallHooks{}, &held);
}

Result<InstallResult> install_pack_file(const std::string& path,
                                        PackProgress& progress,
                                        const InstallHooks& hooks) {
  return install_locked(path, progress, hooks, nullptr);
}

}  // namespace kv
