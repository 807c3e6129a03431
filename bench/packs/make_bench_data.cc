// Writes the pack benchmarks' data, the same bytes on every run:
//   big.kvpack    20,000 files, 1 GiB uncompressed: half stored (random
//                 bytes), half deflated (text of random words)
//   many.kvpack   50,000 small deflated entries
//   library/      LOCALAPPDATA of 200 installed packs of 500 files each
// Usage: make_bench_data DIR
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Advances `s` by a fixed step and mixes the result, so the same starting seed always gives the
// same sequence; every byte this tool writes comes from it.
uint64_t splitmix(uint64_t& s) {
  uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// One entry's bytes, made as libzip asks for them.
struct Generated {
  // seed picks the sequence, size the entry's length in bytes, text chooses words over raw bytes;
  // state and pos are reset on each open, so every read of the entry yields identical bytes.
  uint64_t seed;
  uint64_t size;
  bool text;
  uint64_t state = 0;
  uint64_t pos = 0;
};

void fill(Generated& g, char* out, size_t n) {
  static const char* words[] = {
      "position", "scale",    "rotation", "opacity", "anchor", "ease", "in",
      "out",      "keyframe", "value",    "time",    "0.25",   "1.0",  "bezier",
      "linear",   "hold",     "{",        "}",       "[",      "]",    "\"",
      ":",        ",",        "\n",       "layer",   "mask",   "blur", "glow",
      "shadow",   "stroke",   "fill",     "color"};
  // Raw mode copies up to 8 bytes of each draw; text mode appends one of the 32 words plus a
  // space, cut off wherever `n` runs out.
  size_t i = 0;
  while (i < n) {
    const uint64_t r = splitmix(g.state);
    if (!g.text) {
      const size_t k = std::min<size_t>(8, n - i);
      memcpy(out + i, &r, k);
      i += k;
      continue;
    }
    const char* w = words[r % 32];
    const size_t len = strlen(w);
    for (size_t k = 0; k <= len && i < n; ++k) out[i++] = k < len ? w[k] : ' ';
  }
}

// Callback that libzip drives for an entry whose bytes are made on demand, so a 1 GiB pack is
// written without ever holding its data in memory.
zip_int64_t generate(void* user, void* data, zip_uint64_t len,
                     zip_source_cmd_t cmd) {
  auto* g = static_cast<Generated*>(user);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      g->state = g->seed;
      g->pos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      // Never hands out more than is left, so a read at the end returns 0 and ends the entry.
      const uint64_t n = std::min<uint64_t>(len, g->size - g->pos);
      fill(*g, static_cast<char*>(data), n);
      g->pos += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    // A fixed mtime, like the one set in add, keeps the archive identical across runs.
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      st->size = g->size;
      st->mtime = 1700000000;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return 2 * sizeof(int);
    // The Generated made with new in add belongs to the source and is freed here.
    case ZIP_SOURCE_FREE:
      delete g;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
          ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      return -1;
  }
}

void add(zip_t* za, const std::string& name, uint64_t seed, uint64_t size,
         bool text, bool deflate) {
  // libzip only pulls the bytes through generate when close runs, not at this point.
  zip_source_t* src =
      zip_source_function(za, generate, new Generated{seed, size, text});
  const zip_int64_t idx = zip_file_add(za, name.c_str(), src, 0);
  if (idx < 0) {
    fprintf(stderr, "add %s: %s\n", name.c_str(), zip_strerror(za));
    exit(1);
  }
  // Each entry is deflated or stored individually, which lets one archive mix both kinds.
  zip_set_file_compression(za, idx, deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 1);
  zip_file_set_mtime(za, idx, 1700000000, 0);
}

void add_text(zip_t* za, const std::string& name, const std::string& text) {
  // The malloc'd copy is handed to libzip (last argument 1), which frees it.
  char* copy = static_cast<char*>(malloc(text.size()));
  memcpy(copy, text.data(), text.size());
  zip_source_t* src = zip_source_buffer(za, copy, text.size(), 1);
  const zip_int64_t idx = zip_file_add(za, name.c_str(), src, 0);
  zip_file_set_mtime(za, idx, 1700000000, 0);
}

zip_t* create(const fs::path& path) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (za == nullptr) {
    fprintf(stderr, "can't create %s\n", path.c_str());
    exit(1);
  }
  return za;
}

void close(zip_t* za) {
  // zip_close is where the archive is actually written, so failures in the sources show up here.
  if (zip_close(za) != 0) {
    fprintf(stderr, "close: %s\n", zip_strerror(za));
    exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_bench_data DIR\n");
    return 2;
  }
  const fs::path dir = argv[1];
  fs::create_directories(dir);

  if (!fs::exists(dir / "big.kvpack")) {
    // Writing to .tmp and renaming only after a good close means an interrupted run leaves no
    // big.kvpack, and the next run rebuilds it.
    zip_t* za = create(dir / "big.kvpack.tmp");
    add_text(za, "pack.json", R"({"id":"big","name":"Big","version":"1"})");
    constexpr uint64_t kFiles = 20000;
    constexpr uint64_t kTotal = 1ull << 30;
    for (uint64_t i = 0; i < kFiles; ++i) {
      // The remainder goes to file 0: 2^30 / 20000 = 53687 with 1824 left over, so file 0 has
      // 55511 bytes and the total is exactly 1 GiB.
      const uint64_t size = kTotal / kFiles + (i == 0 ? kTotal % kFiles : 0);
      // Odd entries are deflated word text (.json), even ones stored random bytes (.bin); 200 per
      // folder makes folders 0 to 99.
      const bool deflate = i % 2 == 1;
      add(za,
          "presets/" + std::to_string(i / 200) + "/preset-" +
              std::to_string(i) + (deflate ? ".json" : ".bin"),
          i, size, deflate, deflate);
    }
    close(za);
    fs::rename(dir / "big.kvpack.tmp", dir / "big.kvpack");
  }

  if (!fs::exists(dir / "many.kvpack")) {
    zip_t* za = create(dir / "many.kvpack.tmp");
    add_text(za, "pack.json", R"({"id":"many","name":"Many"})");
    for (uint64_t i = 0; i < 50000; ++i) {
      add(za,
          "presets/" + std::to_string(i / 500) + "/p" + std::to_string(i) +
              ".json",
          i, 200, true, true);
    }
    close(za);
    fs::rename(dir / "many.kvpack.tmp", dir / "many.kvpack");
  }

  const fs::path packs = dir / "library/Kestrova/packs";
  // .done is written only after all 200 packs are complete, so a partial library is wiped and made
  // again.
  if (!fs::exists(dir / "library/.done")) {
    fs::remove_all(dir / "library");
    uint64_t seed = 1;
    for (int p = 0; p < 200; ++p) {
      const fs::path pack = packs / ("pack-" + std::to_string(p));
      fs::create_directories(pack / "presets");
      std::ofstream(pack / "pack.json")
          << R"({"name":"Pack )" << p << R"(","version":"1.0"})";
      std::string cover(16 * 1024, 'c');
      std::ofstream(pack / "cover.png", std::ios::binary) << cover;
      for (int f = 0; f < 500; ++f) {
        const fs::path folder =
            pack / "presets" / ("0" + std::to_string(f % 5) + " Group");
        fs::create_directories(folder);
        // Braced initialisers run left to right, so the size uses the already incremented seed:
        // the first file has seed 1 and 1024 + 2 = 1026 bytes.
        Generated g{seed++, 1024 + (seed % 1024), true};
        // No ZIP_SOURCE_OPEN runs here, so the state is seeded by hand.
        g.state = g.seed;
        std::string bytes(g.size, ' ');
        fill(g, bytes.data(), bytes.size());
        std::ofstream(folder / ("p" + std::to_string(f) + ".json"),
                      std::ios::binary)
            << bytes;
      }
    }
    std::ofstream(dir / "library/.done") << "";
  }
  return 0;
}
