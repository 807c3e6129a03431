// In-process timings of the pack reader and the library listing over the
// data that make_bench_data writes (KV_BENCH_DATA, default
// /work/bench-data). The side-by-side comparison with peer tools is
// bench/packs/run.sh.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "packs/pack_commands.h"
#include "packs/pack_reader.h"

namespace {

std::string data_dir() {
  const char* d = getenv("KV_BENCH_DATA");
  return d != nullptr ? d : "/work/bench-data";
}

void BM_InspectManyEntries(benchmark::State& state) {
  const std::string path = data_dir() + "/many.kvpack";
  for (auto _ : state) {
    auto pack = kv::open_pack_file(path);
    if (!pack) state.SkipWithError(pack.error().c_str());
    benchmark::DoNotOptimize(pack);
  }
}
BENCHMARK(BM_InspectManyEntries)->Unit(benchmark::kMillisecond);

void BM_ListLibrary(benchmark::State& state) {
  setenv("LOCALAPPDATA", (data_dir() + "/library").c_str(), 1);
  for (auto _ : state) {
    auto packs = kv::list_packs();
    if (packs.size() != 200) state.SkipWithError("library not generated");
    benchmark::DoNotOptimize(packs);
  }
}
BENCHMARK(BM_ListLibrary)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
