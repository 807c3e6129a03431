// Runs the download phase of install_store_pack (up to the verified
// .kvpack) once and prints "seconds peak_rss_kib" on one line.
//
//   kv_store_download_bench URL SHA256 SIZE
//
// LOCALAPPDATA decides where downloads/ is. The verified file is removed
// afterwards. Used by bench/store/run.sh, which compares it with
// curl + openssl dgst.
#include <stdio.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bridge/pack_progress.h"
#include "store/store_download.h"

namespace {

// Progress events go nowhere: the page isn't part of the measurement.
class QuietApp final : public kv::AppHandle {
 public:
  kv::Result<void> emit(std::string_view, std::string) override { return {}; }
  std::optional<std::vector<std::filesystem::path>> show_open_dialog(
      const kv::OpenDialogSpec&) override {
    return std::nullopt;
  }
  kv::MessageAnswer show_message_dialog(const kv::MessageDialogSpec&) override {
    return kv::MessageAnswer::kClosed;
  }
  void show_main_window() override {}
  std::optional<std::filesystem::path> resource_dir() override {
    return std::nullopt;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fputs("usage: kv_store_download_bench URL SHA256 SIZE\n", stderr);
    return 2;
  }
  auto app = std::make_shared<QuietApp>();
  kv::CatalogDownload download{argv[1], argv[2],
                               std::strtoull(argv[3], nullptr, 10)};
  auto start = std::chrono::steady_clock::now();
  kv::Result<std::filesystem::path> file = [&] {
    kv::PackProgress progress(app, "store:bench", kv::ProgressPhase::kDownload);
    return kv::download_store_pack(progress, "bench", download,
                                   kv::http_agent());
  }();
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  if (!file) {
    fprintf(stderr, "download failed: %s\n", file.error().c_str());
    return 1;
  }
  std::error_code ignored;
  std::filesystem::remove(*file, ignored);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  printf("%.3f %ld\n", seconds, usage.ru_maxrss);
  return 0;
}
