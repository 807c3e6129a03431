// Downloading a store pack, verifying it and handing it to the installer.
#ifndef KESTROVA_STORE_STORE_DOWNLOAD_H_
#define KESTROVA_STORE_STORE_DOWNLOAD_H_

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
// path it returns. On failure no .part file is left, except when that
// final rename fails. With `id_lock`, the lock of pack id `id` is taken
// into it right after those first checks (waiting while another job on the
// id runs, in any process), so that both files are this call's alone.
Result<std::filesystem::path> download_store_pack(
    PackProgress& progress, const std::string& id,
    const CatalogDownload& download, const HttpAgent& agent,
    std::optional<PackIdLock>* id_lock = nullptr);

// The body of install_store_pack with a given client (tests shorten its
// time-outs): download_store_pack, then install_pack_file with a fresh
// "install" reporter under the same key, then the downloaded file is
// removed whatever the installation's outcome; the pack id's lock is held
// from the download's start to that removal.
Result<InstallResult> install_store_pack(const AppPtr& app,
                                         const std::string& id,
                                         const CatalogDownload& download,
                                         const std::string& key,
                                         const HttpAgent& agent);

}  // namespace kv

#endif  // KESTROVA_STORE_STORE_DOWNLOAD_H_
