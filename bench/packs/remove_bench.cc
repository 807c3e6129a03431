// Removing a pack's folder tree: remove_tree (no link followed, folders
// moved up into the top as they are reached, so neither descriptors nor
// paths grow with depth) side by side with std::filesystem::remove_all on
// the same trees, in one run. Each iteration builds two equal trees and
// removes one with each, in alternating order; the counters give the mean
// time of each and the ratio ours / peer. Trees are made under TMPDIR.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/remove_tree.h"

namespace fs = std::filesystem;

namespace {

// `folders` folders of `files` small files each, nested `depth` deep
// below presets/ (a pack's usual shape at depth 1).
void make_tree(const fs::path& top, int folders, int files, int depth) {
  for (int f = 0; f < folders; ++f) {
    fs::path dir = top / "presets";
    for (int d = 0; d < depth; ++d) dir /= "Folder " + std::to_string(f);
    fs::create_directories(dir);
    for (int i = 0; i < files; ++i) {
      std::ofstream(dir / ("preset " + std::to_string(i) + ".json"))
          << R"({"preset":true})";
    }
  }
  std::ofstream(top / "pack.json") << R"({"id":"bench"})";
}

double seconds_to_remove(const fs::path& tree, bool ours) {
  const auto start = std::chrono::steady_clock::now();
  if (ours) {
    if (!kv::remove_tree(tree)) abort();
  } else {
    fs::remove_all(tree);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

void BM_RemoveTree(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "kvrm-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) abort();
  const fs::path root = pattern;
  const int folders = static_cast<int>(state.range(0));
  const int files = static_cast<int>(state.range(1));
  const int depth = static_cast<int>(state.range(2));
  double ours = 0, peer = 0;
  int64_t round = 0;
  for (auto _ : state) {
    make_tree(root / "a", folders, files, depth);
    make_tree(root / "b", folders, files, depth);
    const bool ours_first = round++ % 2 == 0;
    const double first = seconds_to_remove(root / "a", ours_first);
    const double second = seconds_to_remove(root / "b", !ours_first);
    ours += ours_first ? first : second;
    peer += ours_first ? second : first;
    state.SetIterationTime(first + second);
  }
  fs::remove_all(root);
  state.counters["ours_ms"] = 1000 * ours / static_cast<double>(round);
  state.counters["peer_ms"] = 1000 * peer / static_cast<double>(round);
  state.counters["ratio"] = peer > 0 ? ours / peer : 0;
}
// A typical pack, a wide one, and one nested to the installer's bound.
BENCHMARK(BM_RemoveTree)
    ->Args({20, 50, 1})
    ->Args({200, 100, 1})
    ->Args({20, 5, 60})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
