// Downloading a store pack, verifying it and handing it to the installer.
#ifndef KESTROVA_STORE_STORE_DOWNLOAD_H_
#define KESTROVA_STORE_STORE_DOWNLOAD_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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
// The first window opens when the request goes out, so the time that the
// response head takes counts in it.
struct SpeedFloor {
  uint64_t min_bytes_per_second = 0;
  std::chrono::milliseconds window{0};
};

// 1 KiB/s over a minute: a stalled or dripping server, not a slow line.
inline constexpr uint64_t kMinDownloadBytesPerSecond = 1024;
inline constexpr std::chrono::seconds kSlowDownloadWindow{60};
inline constexpr SpeedFloor kDownloadSpeedFloor{kMinDownloadBytesPerSecond,
                                                kSlowDownloadWindow};

// The most a download may bring: where neither its Content-Length nor the
// catalog tells the size, the download stops there; a size announced above
// it is refused before anything is written. No pack comes near it, and a
// server that sends without end can't fill the disk.
inline constexpr uint64_t kMaxDownloadBytes = uint64_t{4} << 30;  // 4 GiB

// What a download is held to (tests shorten both).
struct DownloadBounds {
  SpeedFloor floor = kDownloadSpeedFloor;
  uint64_t max_bytes = kMaxDownloadBytes;
};

// <data_dir>/downloads.
std::filesystem::path downloads_dir();

// The 64-character lower-case hex form of a SHA-256 digest.
std::string hex_lower(std::span<const unsigned char, 32> digest);

// "Can't keep the download: {system's text}".
std::string keep_download_error(std::string_view system_text);

// Checks the id, the address and the checksum before touching the disk or
// the network, then streams the body into downloads/<id>.part while it
// computes its SHA-256, reporting "download" progress (total never below
// done), and renames the verified file to downloads/<id>.kvpack, whose
// path it returns. The downloads folder is held open meanwhile and no link
// is followed in it (see DownloadFolder). A Content-Length that differs
// from the catalog's size (when both are known, a size of 0 being none)
// ends the download before anything is written, saying that the store's
// file is of another size than its catalog gives, and so does a body
// longer than the catalog's size; a body longer than a Content-Length
// alone ends as damaged. With neither known, the body may bring at most
// `bounds.max_bytes`, and a size announced above that is refused at once.
// A response head that isn't whole within the agent's read time-out, a
// body shorter than its Content-Length, or one slower than the floor
// (counted from the request) ends as interrupted; a redirect to an address
// that may not be used ends with its own message. On failure no .part
// file is left, except
// when that final rename fails. With `id_lock`, the lock of pack id `id`
// is taken into it right after the first checks (waiting while another
// job on the id runs, in any process), so that both files are this call's
// alone.
Result<std::filesystem::path> download_store_pack(
    PackProgress& progress, const std::string& id,
    const CatalogDownload& download, const HttpAgent& agent,
    const DownloadBounds& bounds = {},
    std::optional<PackIdLock>* id_lock = nullptr);

// The body of install_store_pack with a given client and bounds (tests
// shorten the time-outs, the window and the ceiling): download_store_pack;
// then a file whose own pack id is not `id` is refused, naming both, since
// it would replace another pack than the one asked for; else
// install_pack_file with a fresh "install" reporter under the same key.
// The downloaded file is removed whatever the outcome; the pack id's lock
// is held from the download's start to that removal.
Result<InstallResult> install_store_pack(const AppPtr& app,
                                         const std::string& id,
                                         const CatalogDownload& download,
                                         const std::string& key,
                                         const HttpAgent& agent,
                                         const DownloadBounds& bounds = {});

}  // namespace kv

#endif  // KESTROVA_STORE_STORE_DOWNLOAD_H_
