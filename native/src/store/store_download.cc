#include "store/store_download.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "bridge/folders.h"
#include "core/fault.h"
#include "core/os_error.h"
#include "core/text.h"
#include "packs/pack_id.h"
#include "packs/pack_install.h"
#include "store/store_commands.h"
#include "store/store_url.h"

namespace kv {
namespace {

constexpr size_t kBufferSize = 256 * 1024;
constexpr char kInterrupted[] =
    "The download was interrupted. Check the internet connection.";

std::string path_text(const std::filesystem::path& p) {
  return utf8_lossy(p.string());
}

struct DigestDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// SHA-256 over the bytes as they pass.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
      fatal("can't start a SHA-256 digest");
  }
  void update(const char* data, size_t n) {
    if (EVP_DigestUpdate(ctx_.get(), data, n) != 1)
      fatal("SHA-256 digest update failed");
  }
  std::string hex() {
    unsigned char digest[32];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), digest, &length) != 1 || length != 32)
      fatal("SHA-256 digest failed");
    return hex_lower(digest);
  }

 private:
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx_;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Closes `file` and removes `path`, ignoring failures of either.
void discard(std::unique_ptr<std::FILE, FileCloser>& file,
             const std::filesystem::path& path) {
  file.reset();
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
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

std::string keep_download_error(const std::error_code& ec) {
  return "Can't keep the download: " + os_error_text(ec);
}

Result<std::filesystem::path> download_store_pack(
    PackProgress& progress, const std::string& id,
    const CatalogDownload& download, const HttpAgent& agent) {
  if (!is_valid_pack_id(id)) return Fail("\"" + id + "\" is not a pack id");
  if (!is_allowed_store_url(download.url))
    return Fail("The pack's download address must use https");
  std::string expected = ascii_lower(trim_white_space(download.sha256));
  if (expected.size() != 64)
    return Fail("The store gave no checksum for this pack");

  const std::filesystem::path folder = downloads_dir();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec)
    return Fail("Can't make " + path_text(folder) + ": " + os_error_text(ec));
  // The id is a valid pack id, so neither name can leave the folder.
  const std::filesystem::path part = folder / (id + ".part");
  const std::filesystem::path final_file = folder / (id + ".kvpack");

  // No header of our own: the body's bytes are the file itself.
  auto response = http_get(agent, download.url);
  if (!response) return Fail(kInterrupted);
  long status = (*response)->status();
  if (status == 401 || status == 403)
    return Fail(
        "The store did not allow this download (is the pack in your "
        "account?)");
  if (status >= 400)
    return Fail("The download failed (" + std::to_string(status) + ").");

  uint64_t expected_total = download.size;
  if (auto length = (*response)->header("content-length"))
    expected_total = parse_content_length(*length).value_or(download.size);

  std::unique_ptr<std::FILE, FileCloser> file(
      std::fopen(part.string().c_str(), "wb"));
  if (!file)
    return Fail("Can't write " + path_text(part) + ": " + os_error_text(errno));
  // Writes go out in whole buffers already; a second buffer would only copy.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);

  Sha256 digest;
  std::vector<char> buffer(kBufferSize);
  uint64_t done = 0;
  for (;;) {
    Result<size_t> n = (*response)->read(buffer);
    if (!n) {
      discard(file, part);
      return Fail(kInterrupted);
    }
    if (*n == 0) break;
    digest.update(buffer.data(), *n);
    errno = 0;
    if (std::fwrite(buffer.data(), 1, *n, file.get()) != *n) {
      int error = errno ? errno : EIO;
      discard(file, part);
      return Fail("Can't write " + path_text(part) + ": " +
                  os_error_text(error));
    }
    done += *n;
    progress.report(done, std::max(expected_total, done));
  }
  // The connection is not needed any more while the file is checked.
  response->reset();
  if (std::fclose(file.release()) != 0) {
    int error = errno ? errno : EIO;
    std::filesystem::remove(part, ec);
    return Fail("Can't write " + path_text(part) + ": " + os_error_text(error));
  }

  if (digest.hex() != expected) {
    std::filesystem::remove(part, ec);
    return Fail(
        "The downloaded pack is damaged (its checksum does not match). Try "
        "again.");
  }

  std::filesystem::remove(final_file, ec);
  std::filesystem::rename(part, final_file, ec);
  if (ec) return Fail(keep_download_error(ec));
  return final_file;
}

Result<InstallResult> install_store_pack(const AppPtr& app,
                                         const std::string& id,
                                         const CatalogDownload& download,
                                         const std::string& key,
                                         const HttpAgent& agent) {
  Result<std::filesystem::path> file = [&] {
    PackProgress progress(app, key, ProgressPhase::kDownload);
    return download_store_pack(progress, id, download, agent);
  }();
  if (!file) return Fail(std::move(file).error());

  PackProgress install_progress(app, key, ProgressPhase::kInstall);
  Result<InstallResult> installed =
      install_pack_file(file->string(), install_progress);
  std::error_code ignored;
  std::filesystem::remove(*file, ignored);
  return installed;
}

Result<InstallResult> install_store_pack(const AppPtr& app,
                                         const std::string& id,
                                         const CatalogDownload& download,
                                         const std::string& key) {
  return install_store_pack(app, id, download, key, http_agent());
}

}  // namespace kv
