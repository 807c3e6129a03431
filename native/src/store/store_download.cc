#include "store/store_download.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "bridge/folders.h"
#include "core/fault.h"
#include "core/os_error.h"
#include "core/path_text.h"
#include "core/sha256.h"
#include "core/text.h"
#include "packs/pack_id.h"
#include "packs/pack_install.h"
#include "packs/pack_reader.h"
#include "store/download_folder.h"
#include "store/store_commands.h"
#include "store/store_url.h"

namespace kv {
namespace {

constexpr size_t kBufferSize = 256 * 1024;
constexpr char kInterrupted[] =
    "The download was interrupted. Check the internet connection.";
constexpr char kDamaged[] =
    "The downloaded pack is damaged (its checksum does not match). Try again.";
// The store's file is not the one its catalog describes: trying again
// brings the same file.
constexpr char kOtherSize[] =
    "The store sent a file of another size than its catalog gives: it was not "
    "downloaded.";
constexpr char kRefusedRedirect[] =
    "The store sent the download to an address it may not use.";

using Clock = std::chrono::steady_clock;

// Tells a download that keeps below the speed floor for a whole window.
// Checked as each read returns; a server that sends nothing at all is
// ended by the client's read time-out first. The first window opens with
// the request, not with the first body byte: a server that takes its time
// over the head has used that time of the window, so that a slow head and
// then a drip can't hold the download (and its pack id) for longer.
class SpeedWatch {
 public:
  SpeedWatch(const SpeedFloor& floor, Clock::time_point requested)
      : floor_(floor), window_start_(requested) {}

  // False once a window has passed in which fewer bytes arrived than the
  // floor asks for; `done` is the count of bytes so far.
  bool keeps_up(uint64_t done) {
    const Clock::time_point now = Clock::now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        now - window_start_);
    if (elapsed < floor_.window) return true;
    const uint64_t wanted = floor_.min_bytes_per_second *
                            static_cast<uint64_t>(elapsed.count()) / 1000;
    if (done - done_at_start_ < wanted) return false;
    window_start_ = now;
    done_at_start_ = done;
    return true;
  }

 private:
  SpeedFloor floor_;
  Clock::time_point window_start_;
  uint64_t done_at_start_ = 0;
};

std::string path_text(const std::filesystem::path& p) {
  return path_to_utf8(p);
}

// Hashes and writes the received chunks on two threads of their own, so
// that receiving, hashing and writing into the file system all overlap: a
// single thread doing them in turn is slower than a download followed by a
// separate hashing pass. A few buffers circulate; the caller fills one
// while the threads hash and write the others, each in the order in which
// they were received.
class ChunkPipeline {
 public:
  ChunkPipeline(OutputFile& file, size_t buffer_size) : file_(file) {
    for (auto& b : buffers_) b.resize(buffer_size);
    try {
      hasher_ = std::thread([this] {
        consume(hashed_,
                [this](std::span<const char> chunk) { digest_.update(chunk); });
      });
      writer_ = std::thread([this] {
        consume(written_, [this](std::span<const char> chunk) {
          if (failed_) return;  // nothing more is written after a failure
          if (Result<void> wrote = file_.write(chunk); !wrote) {
            std::lock_guard lock(mu_);
            error_ = std::move(wrote).error();
            failed_ = true;
          }
        });
      });
    } catch (const std::system_error& e) {
      fatal(std::string("OS can't spawn worker thread: ") + e.what());
    }
  }
  ~ChunkPipeline() { (void)finish(); }

  // A free buffer for the next chunk; waits while every buffer is still
  // being hashed or written.
  std::span<char> acquire() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] {
      return submitted_ - std::min(hashed_, written_) < kBuffers;
    });
    return buffers_[submitted_ % kBuffers];
  }

  // Hands the first `n` bytes of the acquired buffer on. False once a write
  // has failed.
  bool submit(size_t n) {
    std::lock_guard lock(mu_);
    if (failed_) return false;
    length_[submitted_ % kBuffers] = n;
    ++submitted_;
    cv_.notify_all();
    return true;
  }

  // Waits until every handed-over byte is hashed and written and stops the
  // threads. The first write failure's system error text, or nullopt.
  std::optional<std::string> finish() {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
      cv_.notify_all();
    }
    if (hasher_.joinable()) hasher_.join();
    if (writer_.joinable()) writer_.join();
    if (!failed_) return std::nullopt;
    return error_;
  }

  // The digest of every byte handed over; after finish, once.
  Sha256Digest digest() { return digest_.finish(); }

 private:
  static constexpr size_t kBuffers = 3;

  // One thread's loop: `work` on each chunk in turn, `count` of them done.
  template <typename Work>
  void consume(uint64_t& count, Work work) {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return closing_ || count < submitted_; });
      if (count == submitted_) return;
      const size_t index = count % kBuffers;
      const size_t n = length_[index];
      lock.unlock();
      work(std::span<const char>(buffers_[index].data(), n));
      lock.lock();
      ++count;
      cv_.notify_all();
    }
  }

  OutputFile& file_;
  std::vector<char> buffers_[kBuffers];
  size_t length_[kBuffers] = {};
  uint64_t submitted_ = 0;
  uint64_t hashed_ = 0;
  uint64_t written_ = 0;
  bool closing_ = false;
  std::atomic<bool> failed_ = false;
  std::string error_;  // the first write failure's, under mu_
  Sha256 digest_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::thread hasher_;
  std::thread writer_;
};

// Closes `file` and removes `name` from `folder`, ignoring failures of
// either.
void discard(OutputFile& file, DownloadFolder& folder,
             const std::string& name) {
  (void)file.close();
  (void)folder.remove_file(name);
}

// `bytes` in the largest binary unit that holds it whole: "4 GiB".
std::string size_text(uint64_t bytes) {
  static constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  size_t unit = 0;
  while (bytes != 0 && bytes % 1024 == 0 && unit + 1 < std::size(kUnits)) {
    bytes /= 1024;
    ++unit;
  }
  return std::to_string(bytes) + " " + kUnits[unit];
}

std::string too_large(uint64_t max_bytes) {
  return "The download is larger than " + size_text(max_bytes) +
         ", more than any pack may be.";
}

// The path as a text that opens exactly this file again.
std::string exact_text(const std::filesystem::path& p) {
  return path_to_exact_text(p).value_or(path_to_utf8(p));
}

}  // namespace

std::filesystem::path downloads_dir() { return data_dir() / "downloads"; }

std::string hex_lower(std::span<const unsigned char, 32> digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

std::string keep_download_error(std::string_view system_text) {
  return "Can't keep the download: " + std::string(system_text);
}

Result<std::filesystem::path> download_store_pack(
    PackProgress& progress, const std::string& id,
    const CatalogDownload& download, const HttpAgent& agent,
    const DownloadBounds& bounds, std::optional<PackIdLock>* id_lock) {
  if (!is_valid_pack_id(id)) return Fail("\"" + id + "\" is not a pack id");
  if (!is_allowed_store_url(download.url))
    return Fail("The pack's download address must use https");
  std::string expected = ascii_lower(trim_white_space(download.sha256));
  if (expected.size() != 64)
    return Fail("The store gave no checksum for this pack");
  if (id_lock != nullptr) {
    KV_ASSIGN_OR_RETURN(*id_lock, lock_pack_id(id));
  }

  KV_ASSIGN_OR_RETURN(DownloadFolder folder,
                      DownloadFolder::open(downloads_dir()));
  // The id is a valid pack id, so neither name can leave the folder.
  const std::string part_name = id + ".part";
  const std::string final_name = id + ".kvpack";
  const std::filesystem::path part = folder.path() / part_name;

  // No header of our own: the body's bytes are the file itself.
  auto response = http_get(agent, download.url);
  if (!response) {
    if (response.error().kind == HttpFailure::kRefusedRedirect)
      return Fail(kRefusedRedirect);
    return Fail(kInterrupted);
  }
  long status = (*response)->status();
  if (status == 401 || status == 403)
    return Fail(
        "The store did not allow this download (is the pack in your "
        "account?)");
  if (status >= 400)
    return Fail("The download failed (" + std::to_string(status) + ").");

  std::optional<uint64_t> content_length;
  if (auto length = (*response)->header("content-length"))
    content_length = parse_content_length(*length);
  std::optional<uint64_t> catalog_size;
  if (download.size != 0) catalog_size = download.size;
  // Two sizes that disagree can't both be the file's: the body is not taken
  // at all, however much the server offers.
  if (content_length && catalog_size && *content_length != *catalog_size)
    return Fail(kOtherSize);
  const std::optional<uint64_t> known =
      content_length ? content_length : catalog_size;
  if (known && *known > bounds.max_bytes)
    return Fail(too_large(bounds.max_bytes));
  const uint64_t expected_total = content_length.value_or(download.size);
  // No more bytes than the file can have are taken: beyond them the server
  // is broken or hostile, and an endless body would fill the disk.
  const uint64_t allowed = known.value_or(bounds.max_bytes);

  Result<OutputFile> created = folder.create_file(part_name);
  if (!created)
    return Fail("Can't write " + path_text(part) + ": " + created.error());
  OutputFile file = std::move(*created);

  uint64_t done = 0;
  SpeedWatch speed(bounds.floor, (*response)->requested_at());
  Sha256Digest digest;
  {
    ChunkPipeline writer(file, kBufferSize);
    auto write_failed = [&](const std::string& error) {
      (void)writer.finish();
      discard(file, folder, part_name);
      return Fail("Can't write " + path_text(part) + ": " + error);
    };
    // A write that failed before the body did is reported as such, as if
    // each chunk had been written before the next read.
    auto abandon = [&](const std::string& message) {
      if (std::optional<std::string> error = writer.finish())
        return write_failed(*error);
      discard(file, folder, part_name);
      return Fail(message);
    };
    for (;;) {
      std::span<char> buffer = writer.acquire();
      Result<size_t> n = (*response)->read(buffer);
      if (!n) return abandon(kInterrupted);
      if (*n == 0) {
        // Counted here as well as by the client, so that a body cut short
        // is never taken for the whole file, whichever client read it.
        if (content_length && done < *content_length)
          return abandon(kInterrupted);
        break;
      }
      // Beyond the catalog's size the file is not the catalog's, whatever
      // the server announced; beyond a Content-Length alone the transfer
      // breaks its own framing, and what arrives is not the file.
      if (*n > allowed - done)
        return abandon(catalog_size     ? kOtherSize
                       : content_length ? kDamaged
                                        : too_large(bounds.max_bytes));
      if (!speed.keeps_up(done + *n)) return abandon(kInterrupted);
      if (!writer.submit(*n)) return write_failed(writer.finish().value());
      done += *n;
      progress.report(done, std::max(expected_total, done));
    }
    if (std::optional<std::string> error = writer.finish())
      return write_failed(*error);
    digest = writer.digest();
  }
  // The connection is not needed any more while the file is checked.
  response->reset();
  // On the disk itself before it becomes the file that is installed.
  Result<void> closed = file.sync();
  if (closed) closed = file.close();
  if (!closed) {
    discard(file, folder, part_name);
    return Fail("Can't write " + path_text(part) + ": " + closed.error());
  }

  if (hex_lower(digest) != expected) {
    (void)folder.remove_file(part_name);
    return Fail(kDamaged);
  }

  // The rename replaces a final file left by an earlier run (or a link of
  // that name, itself), so nothing of that name is removed first.
  // The file's name needs no flush of its own: after a power cut a
  // download is fetched again, while the pack it holds is put on the disk
  // by the installation.
  if (Result<void> kept = folder.rename_file(part_name, final_name); !kept)
    return Fail(keep_download_error(kept.error()));
  return folder.path() / final_name;
}

Result<InstallResult> install_store_pack(const AppPtr& app,
                                         const std::string& id,
                                         const CatalogDownload& download,
                                         const std::string& key,
                                         const HttpAgent& agent,
                                         const DownloadBounds& bounds) {
  std::optional<PackIdLock> id_lock;
  Result<std::filesystem::path> file = [&] {
    PackProgress progress(app, key, ProgressPhase::kDownload);
    return download_store_pack(progress, id, download, agent, bounds, &id_lock);
  }();
  if (!file) return Fail(std::move(file).error());
  const std::string file_text = exact_text(*file);

  Result<InstallResult> installed = [&]() -> Result<InstallResult> {
    // The pack goes where its own pack.json says: a file of another id
    // would replace that other pack while the one asked for stays offered.
    // A file that is no pack at all gets the installer's own message.
    if (Result<OpenedPack> pack = open_pack_file(file_text);
        pack && pack->info.id != id) {
      return Fail("The downloaded file holds the pack \"" + pack->info.id +
                  "\", not \"" + id + "\": it was not installed.");
    }
    PackProgress install_progress(app, key, ProgressPhase::kInstall);
    return install_pack_file(file_text, install_progress, *id_lock);
  }();
  if (Result<DownloadFolder> folder = DownloadFolder::open(downloads_dir()))
    (void)folder->remove_file(id + ".kvpack");
  return installed;
}

Result<InstallResult> install_store_pack(const AppPtr& app,
                                         const std::string& id,
                                         const CatalogDownload& download,
                                         const std::string& key) {
  return install_store_pack(app, id, download, key, http_agent());
}

}  // namespace kv
