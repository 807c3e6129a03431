// Installs one pack file with a chosen way of getting the unpacked files
// onto the disk, for run.sh to time side by side:
//   kv_install_flush file-system|each-file PACK_FILE
// with LOCALAPPDATA naming the data folder. Exits 1 when the installation
// fails.
#include <cstdio>
#include <cstring>
#include <memory>

#include "bridge/pack_progress.h"
#include "null_app.h"
#include "packs/pack_install.h"

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "file-system") != 0 &&
                    std::strcmp(argv[1], "each-file") != 0)) {
    std::fprintf(stderr, "usage: %s file-system|each-file PACK_FILE\n",
                 argv[0]);
    return 2;
  }
  kv::InstallHooks hooks;
  hooks.flush = std::strcmp(argv[1], "each-file") == 0
                    ? kv::FlushMethod::kEachFile
                    : kv::FlushMethod::kFileSystem;
  kv::PackProgress progress(std::make_shared<kv::bench::NullApp>(), "bench",
                            kv::ProgressPhase::kInstall);
  auto installed = kv::install_pack_file(argv[2], progress, hooks);
  if (!installed) {
    std::fprintf(stderr, "%s\n", installed.error().c_str());
    return 1;
  }
  return 0;
}
