// Runs the download phase of install_store_pack (up to the verified
// .kvpack) once and prints the verified file's path on one line; exits 1
// when the download fails.
//
//   kv_store_download_bench URL SHA256 SIZE
//
// LOCALAPPDATA decides where downloads/ is. The verified file stays, like
// curl's output, for the caller to remove. Used by bench/store/run.sh,
// which times this whole process against curl and openssl dgst.
#include <stdio.h>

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
  kv::Result<std::filesystem::path> file = [&] {
    kv::PackProgress progress(app, "store:bench", kv::ProgressPhase::kDownload);
    return kv::download_store_pack(progress, "bench", download,
                                   kv::http_agent());
  }();
  if (!file) {
    fprintf(stderr, "download failed: %s\n", file.error().c_str());
    return 1;
  }
  printf("%s\n", file->c_str());
  return 0;
}
