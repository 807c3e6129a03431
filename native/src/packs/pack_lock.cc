#include "packs/pack_lock.h"

#include <system_error>
#include <utility>

#include "core/fault.h"
#include "core/os_error.h"
#include "core/path_text.h"
#include "packs/pack_id.h"
#include "packs/pack_library.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

constexpr std::string_view kRemoveNote = "remove";
constexpr std::string_view kRestoreNote = "restore ";

std::string cant_lock(const fs::path& path, std::string_view error) {
  return "Can't lock " + path_to_utf8(path) + ": " + std::string(error);
}

}  // namespace

// Moving and ending a lock are the same on every platform; taking and
// releasing one are the platform's.
PackLock::PackLock(PackLock&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, -1)) {}

PackLock& PackLock::operator=(PackLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

PackLock::~PackLock() { release(); }

fs::path pack_id_lock_path(const std::string& id) {
  return staging_dir() / (id + ".idlock");
}

fs::path work_lock_path(const fs::path& item) {
  fs::path lock = item;
  lock += ".lock";
  return lock;
}

Result<PackIdLock> lock_pack_id(const std::string& id) {
  const fs::path staging = staging_dir();
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) {
    return Fail("Can't make " + path_to_utf8(staging) + ": " +
                os_error_text(ec));
  }
  const fs::path path = pack_id_lock_path(id);
  auto taken = take_lock_file(path, LockWait::kWait);
  if (!taken) return Fail(cant_lock(path, taken.error()));
  KV_CHECK(taken->has_value());
  return PackIdLock{id, std::move(**taken)};
}

Result<PackLock> lock_work_item(const fs::path& item,
                                const std::string& restore_id) {
  const fs::path path = work_lock_path(item);
  auto taken = take_lock_file(path, LockWait::kWait);
  if (!taken) return Fail(cant_lock(path, taken.error()));
  KV_CHECK(taken->has_value());
  PackLock lock = std::move(**taken);
  const std::string note = restore_id.empty()
                               ? std::string(kRemoveNote)
                               : std::string(kRestoreNote) + restore_id;
  if (auto wrote = lock.write_note(note); !wrote) {
    return Fail(cant_lock(path, wrote.error()));
  }
  return lock;
}

std::string restore_id_of_note(std::string_view note) {
  if (!note.starts_with(kRestoreNote)) return "";
  std::string id(note.substr(kRestoreNote.size()));
  return is_valid_pack_id(id) ? id : "";
}

}  // namespace kv
