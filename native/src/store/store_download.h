// Downloading a store pack, verifying it and handing it to the installer.
#ifndef KESTROVA_STORE_STORE_DOWNLOAD_H_
#define KESTROVA_STORE_STORE_DOWNLOAD_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "bridge/app_handle.h"
#include "bridge/pack_progress.h"
#include "core/result.h"
#include "packs/install_result.h"
#include "packs/pack_lock.h"
#include "store/catalog.h"
#include "store/http_agent.h"

namespace kv {

// The slowest download that is let run: one whose average speed over a
// whole `window` stays below `min_bytes_per_second` ends as interrupted.
struct SpeedFloor {
  uint64_t min_bytes_per_second = 0;
  std::chrono::milliseconds window{0};
};

// 1 KiB/s over a minute: a stalled or dripping server, not a slow line.
inline constexpr uint64_t kMinDownloadBytesPerSecond = 1024;
inline constexpr std::chrono::seconds kSlowDownloadWindow{60};
inline constexpr SpeedFloor kDownloadSpeedFloor{kMinDownloadBytesPerSecond,
                                                kSlowDownloadWindow};

// <data_dir>/downloads.
std::filesystem::path downloads_dir();

// The 64-character lower-case hex form of a SHA-256 digest.
std::string hex_lower(std::span<const unsigned char, 32> digest);

// "Can't keep the download: {system's text}".
std::string keep_download_error(const std::error_code& ec);

// Checks the id, the address and the checksum before touching the disk or
// the network, then streams the body into downloads/<id>.part while it
// computes its SHA-256, reporting "download" progress (total never below
// done), and renames the verified file to downloads/<id>.kvpack, whose
// path it returns. A body longer than its Content-Length (else than the
// catalog's size, when not 0) is ended as damaged before the excess is
// written; one shorter than its Content-Length, or slower than `floor`, as
// interrupted. On failure no .part file is left, except when that final
// rename fails. With `id_lock`, the lock of pack id `id` is taken into it
// right after the first checks (waiting while another job on the id runs,
// in any process), so that both files are this call's alone.
Result<std::filesystem::path> download_store_pack(
    PackProgress& progress, const std::string& id,
    const CatalogDownload& download, const HttpAgent& agent,
    const SpeedFloor& floor = kDownloadSpeedFloor,
    std::optional<PackIdLock>* id_lock = nullptr);

// The body of install_store_pack with a given client and speed floor
// (tests shorten the time-outs and the window): download_store_pack, then
// install_pack_file with a fresh "install" reporter under the same key,
// then the downloaded file is removed whatever the installation's outcome;
// the pack id's lock is held from the download's start to that removal.
Result<InstallResult> install_store_pack(
    const AppPtr& app, const std::string& id, const CatalogDownload& download,
    const std::string& key, const HttpAgent& agent,
    const SpeedFloor& floor = kDownloadSpeedFloor);

}  // namespace kv

#endif  // KESTROVA_STORE_STORE_DOWNLOAD_H_
