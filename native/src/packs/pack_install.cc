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
#include "packs/unpack_folder.h"
#include "packs/work_area.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

constexpr size_t kCopyBuffer = 256 * 1024;

// Removes the work folder when the installation ends without renaming it.
class WorkFolderGuard {
 public:
  WorkFolderGuard(const WorkArea& area, std::string name)
      : area_(area), name_(std::move(name)) {}
  ~WorkFolderGuard() {
    if (armed_) (void)area_.remove(name_);
  }
  void disarm() { armed_ = false; }

 private:
  const WorkArea& area_;
  std::string name_;
  bool armed_ = true;
};

std::string cant_make(const std::string& path, std::string_view error) {
  return "Can't make " + path + ": " + std::string(error);
}

std::string cant_write(const std::string& path, std::string_view error) {
  return "Can't write " + path + ": " + std::string(error);
}

// Unpacks every entry of `pack` into the work folder `work` (named
// `work_path` in messages), reporting bytes written.
Result<void> unpack_entries(const OpenedPack& pack, const HeldFolder& work,
                            const fs::path& work_path, FlushMethod flush,
                            PackProgress& progress,
                            const std::function<void()>& file_written) {
  UnpackFolder folder(work, flush);
  // Messages join the work folder and an entry's rest as the platform
  // joins paths; the rest keeps its "/" as the archive has it.
  const std::string work_text =
      path_to_utf8(work_path) +
      static_cast<char>(std::filesystem::path::preferred_separator);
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
    const std::string target = work_text + std::string(*rest);
    const std::vector<std::string_view> pieces = rest_pieces(*rest);

    if (name.back() == '/') {
      if (auto made = folder.make_folders(pieces); !made) {
        return Fail(cant_make(target, made.error()));
      }
      continue;
    }

    const std::string_view parent_rest = rest->substr(
        0, rest->rfind('/') == std::string_view::npos ? 0 : rest->rfind('/'));
    const std::span<const std::string_view> parent_pieces(pieces.data(),
                                                          pieces.size() - 1);
    if (auto made = folder.make_folders(parent_pieces); !made) {
      const std::string parent = parent_rest.empty()
                                     ? path_to_utf8(work_path)
                                     : work_text + std::string(parent_rest);
      return Fail(cant_make(parent, made.error()));
    }
    // A name ending in "/." names its folder, which can't be a file.
    if (rest->ends_with("/."))
      return Fail(cant_write(target, os_error_text(EISDIR)));
    auto created = folder.create_file(pieces);
    if (!created) return Fail(cant_write(target, created.error()));
    // Another spelling of an earlier entry's name ("a//b"): the first wins.
    if (!*created) continue;
    OutputFile& file = **created;
    for (;;) {
      auto n = reader->read(std::span<char>(buffer.get(), kCopyBuffer));
      if (!n) {
        (void)file.close();
        return Fail("The pack file is damaged (" + std::string(*rest) +
                    "): " + n.error());
      }
      if (*n == 0) break;
      if (auto wrote = file.write(std::span<const char>(buffer.get(), *n));
          !wrote) {
        (void)file.close();
        return Fail(cant_write(target, wrote.error()));
      }
      done += *n;
      progress.report(done, total);
    }
    if (auto closed = folder.close_file(file); !closed) {
      return Fail(cant_write(target, closed.error()));
    }
    file_written();
  }
  if (auto finished = folder.finish(); !finished) {
    return Fail(cant_write(path_to_utf8(work_path), finished.error()));
  }
  return {};
}

// Unpacks `pack` into the new work folder `work_name` of `area` and
// checks that it holds a pack. The work folder is held only meanwhile:
// Windows renames no folder that a handle holds.
template <class Step>
Result<void> unpack_checked(const OpenedPack& pack, const WorkArea& area,
                            const std::string& work_name,
                            const InstallHooks& hooks, PackProgress& progress,
                            const Step& step) {
  const fs::path work_path = area.item_path(work_name);
  Result<HeldFolder> work = area.open_folder(work_name);
  if (!work) return Fail(cant_make(path_to_utf8(work_path), work.error()));
  step(InstallStep::kWorkFolderMade, work_path);

  KV_TRY(unpack_entries(pack, *work, work_path, hooks.flush, progress,
                        [&] { step(InstallStep::kFileWritten, work_path); }));

  // Links are followed here as anywhere a pack is read, but only inside the
  // work folder itself.
  if (work->kind("pack.json", FolderLinks::kFollow) != EntryKind::kFile ||
      work->kind("presets", FolderLinks::kFollow) != EntryKind::kFolder) {
    return Fail("The pack file has no pack.json or presets folder");
  }
  return {};
}

// Waits until the folders that a swap renamed in and out of have those
// names on the disk itself. A failure is the message `failed` (a system
// error text follows it).
Result<void> sync_folders(const HeldFolder& a, const HeldFolder& b,
                          const std::string& failed) {
  if (auto synced = a.sync(); !synced) return Fail(failed + synced.error());
  if (auto synced = b.sync(); !synced) return Fail(failed + synced.error());
  return {};
}

// The installation proper, under the lock of the pack's id, in that
// lock's work area.
Result<InstallResult> install_opened(
    OpenedPack pack, PackProgress& progress, const InstallHooks& hooks,
    const std::shared_ptr<const WorkArea>& shared) {
  const WorkArea& area = *shared;
  const std::string& id = pack.info.id;
  const fs::path destination = packs_dir() / id;
  auto step = [&](InstallStep s, const fs::path& work) {
    if (hooks.at_step) hooks.at_step(s, work, destination);
  };
  step(InstallStep::kLocked, fs::path());

  // The work folder must be new: unpacking never goes into a folder that
  // something else prepared. Its lock tells a recovery in another process
  // that it is in use, and that it is to be removed.
  const std::string work_name = id + "-" + unique_suffix();
  const fs::path work_path = area.item_path(work_name);
  KV_ASSIGN_OR_RETURN(PackLock work_lock,
                      lock_work_item(shared, work_name, ""));
  if (auto made = area.make_folder(work_name); !made) {
    return Fail(cant_make(path_to_utf8(work_path), made.error()));
  }
  WorkFolderGuard guard(area, work_name);
  KV_TRY(unpack_checked(pack, area, work_name, hooks, progress, step));
  step(InstallStep::kUnpacked, work_path);

  // The packs folder may well be a link (to another disk): it is followed,
  // and held from here on like the work area.
  KV_ASSIGN_OR_RETURN(HeldFolder packs,
                      HeldFolder::open(packs_dir(), FolderCreate::kIfMissing,
                                       FolderLinks::kFollow));

  const std::string cant_install = "Can't install \"" + pack.info.name + "\": ";
  // Every unpacked file and folder, the work folder and its lock are on the
  // disk before any name in the packs folder changes: a rename that
  // reaches the disk first would leave packs/<id> with empty files after a
  // power cut.
  if (hooks.flush == FlushMethod::kFileSystem) {
    if (auto synced = area.sync_file_system(); !synced)
      return Fail(cant_install + synced.error());
  } else if (auto synced = area.sync(); !synced) {
    return Fail(cant_install + synced.error());
  }

  std::optional<std::string> replaced;
  // The name in the work area of the replaced copy once the new one is
  // in, and the lock that keeps it from a recovery until it is removed.
  std::optional<std::string> old_copy;
  std::optional<PackLock> aside_lock;
  if (packs.kind(id, FolderLinks::kFollow) != EntryKind::kMissing) {
    auto old = read_installed_pack(destination, id);
    replaced = old ? old->version : "";
    const std::string replace_error = "Can't replace the installed \"" +
                                      pack.info.name +
                                      "\" (is a file in it open?): ";
    Exchange exchanged = Exchange::kUnsupported;
    if (hooks.swap == SwapMethod::kExchange) {
      // packs/<id> names a whole copy at every moment: the old one, then
      // the new one, which leaves the old one under the work folder's name
      // (whose lock notes it for removal already).
      auto result = area.exchange(work_name, packs, id);
      if (!result) return Fail(replace_error + result.error());
      exchanged = *result;
      if (exchanged == Exchange::kDone) old_copy = work_name;
    }
    if (exchanged == Exchange::kUnsupported) {
      const std::string aside_name = id + "-old-" + unique_suffix();
      KV_ASSIGN_OR_RETURN(PackLock lock,
                          lock_work_item(shared, aside_name, id));
      // The note that makes the copy aside one to put back is on the disk
      // before the copy leaves packs/<id>.
      if (auto synced = lock.sync(); !synced)
        return Fail(replace_error + synced.error());
      if (auto moved =
              packs.rename(id, area, aside_name, RenameMode::kNoReplace);
          !moved) {
        return Fail(replace_error + moved.error());
      }
      aside_lock = std::move(lock);
      step(InstallStep::kMovedAside, work_path);
      if (auto moved =
              area.rename(work_name, packs, id, RenameMode::kNoReplace);
          !moved) {
        // A copy that can't go back stays aside with its note, and the
        // next recovery puts it back once packs/<id> is free.
        (void)area.rename(aside_name, packs, id, RenameMode::kNoReplace);
        return Fail(cant_install + moved.error());
      }
      old_copy = aside_name;
    }
  } else if (auto moved =
                 area.rename(work_name, packs, id, RenameMode::kNoReplace);
             !moved) {
    return Fail(cant_install + moved.error());
  }
  guard.disarm();
  // The swap is on the disk before the answer, and before the copy aside
  // loses the note that would put it back.
  KV_TRY(sync_folders(packs, area, cant_install));
  // From here on the copy aside is only to be removed: should that stop
  // halfway, what is left never comes back as the pack.
  if (aside_lock) (void)note_for_removal(*aside_lock);
  step(InstallStep::kSwapped, work_path);
  if (old_copy) {
    // What can't be removed keeps its lock file, noted for removal, and
    // goes at the next recovery.
    (void)area.remove(*old_copy);
    step(InstallStep::kOldRemoved, work_path);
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
  // Ids that name one folder share one lock (on Windows, ids that differ
  // in letter case only).
  if (held == nullptr ||
      pack_id_lock_name(held->id) != pack_id_lock_name(pack.info.id)) {
    KV_ASSIGN_OR_RETURN(own, lock_pack_id(pack.info.id));
    held = &*own;
  }
  recover_staging(pack.info.id);
  return install_opened(std::move(pack), progress, hooks, held->lock.area());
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
