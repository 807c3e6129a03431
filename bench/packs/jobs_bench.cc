// What the guards of a pack job cost: the id's lock with the recovery of
// the work areas that every job starts with, and a whole replacement of a
// small installed pack (lock, recovery, unpacking, exchange, removal of the
// old copy), in a data folder of its own under TMPDIR.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <zip.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bridge/pack_progress.h"
#include "null_app.h"
#include "packs/pack_install.h"
#include "packs/pack_lock.h"
#include "packs/staging_recovery.h"

namespace fs = std::filesystem;

namespace {

using kv::bench::NullApp;

// A fresh data folder, set as LOCALAPPDATA, with a small pack file.
struct Sandbox {
  fs::path root;
  std::string pack;
  Sandbox() {
    std::string pattern =
        (fs::temp_directory_path() / "kvjobs-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    root = pattern;
    setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
    pack = (root / "demo.kvpack").string();
    int error = 0;
    zip_t* z = zip_open(pack.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    auto add = [&](const char* name, const std::string& data) {
      auto* copy = static_cast<char*>(malloc(data.size()));
      data.copy(copy, data.size());
      zip_source_t* s = zip_source_buffer(z, copy, data.size(), 1);
      zip_file_add(z, name, s, ZIP_FL_OVERWRITE);
    };
    add("pack.json", R"({"id":"demo","version":"1.0"})");
    for (int i = 0; i < 20; ++i) {
      add(("presets/Looks/p" + std::to_string(i) + ".json").c_str(),
          std::string(2000, 'p'));
    }
    zip_close(z);
  }
  ~Sandbox() { fs::remove_all(root); }
};

void BM_LockAndRecover(benchmark::State& state) {
  Sandbox box;
  for (auto _ : state) {
    auto lock = kv::lock_pack_id("demo");
    if (!lock) state.SkipWithError(lock.error().c_str());
    kv::recover_staging("demo");
    benchmark::DoNotOptimize(lock);
  }
}
BENCHMARK(BM_LockAndRecover)->Unit(benchmark::kMicrosecond);

void BM_ReplaceSmallPack(benchmark::State& state) {
  Sandbox box;
  auto app = std::make_shared<NullApp>();
  for (auto _ : state) {
    kv::PackProgress progress(app, "k1", kv::ProgressPhase::kInstall);
    auto r = kv::install_pack_file(box.pack, progress);
    if (!r) state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_ReplaceSmallPack)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
