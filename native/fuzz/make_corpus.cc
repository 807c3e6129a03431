// Writes the fuzz corpus: the kinds of pack files the tests use, valid and
// damaged, into the folder named by the first argument.
#include <filesystem>
#include <fstream>
#include <string>

#include "packs/zip_fixtures.h"

namespace fs = std::filesystem;
using kv::testing::RawEntry;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const fs::path dir = argv[1];
  fs::create_directories(dir);
  int n = 0;
  auto put = [&](const std::string& bytes) {
    std::ofstream(dir / ("seed-" + std::to_string(n++)), std::ios::binary)
        << bytes;
  };
  const RawEntry pj{"pack.json", R"({"id":"demo","name":"D","version":"1"})"};
  put(kv::testing::raw_zip({pj, {"presets/", ""}, {"presets/a.json", "{}"}}));
  put(kv::testing::raw_zip({{"top/pack.json", R"({"id":"t"})"},
                            {"top/presets/01 A/a.json", "{}", 0, 0, true},
                            {"top/cover.png", "png"}}));
  put(kv::testing::raw_zip({pj, {"presets/x", "f"}, {"presets/x/", ""}}));
  put(kv::testing::raw_zip({pj,
                            {"../x", "x"},
                            {"/abs", "x"},
                            {"C:x", "x"},
                            {"presets\\a.json", "x"},
                            {std::string("presets/a\0b.json", 16), "x"}}));
  put(kv::testing::raw_zip({pj, {"presets/a.json", "{}", 0, 0, false, {}, 7}}));
  put(kv::testing::raw_zip({pj, {"presets/a.json", "{}", 0, 1}}));
  put(kv::testing::raw_zip({pj, {"presets/a.json", "{}", 14}}));
  put(kv::testing::raw_zip(
      {pj, {"presets/a.json", "{}", 0, 0, false, {}, {}, true}}));
  put(kv::testing::raw_zip(
      {pj, {"presets/l.json", "/etc", 0, 0, false, {}, {}, false, 0120777}}));
  put(kv::testing::raw_zip({{"pack.json", "\xEF\xBB\xBF[1]"},
                            {"presets/\xC3\xA9/a.json", "", 0, 0x800}},
                           "comment"));
  // Hostile layouts: records that share one stream, an entry that quotes
  // the next, and the same pack as ZIP64.
  put(kv::testing::raw_zip(kv::testing::overlap_bomb(pj.data, 3, 4096)));
  RawEntry quoting{"presets/a.json", ""};
  quoting.quotes_next = true;
  put(kv::testing::raw_zip({pj, quoting, {"presets/b.json", "{}"}}));
  put(kv::testing::raw_zip({pj, {"presets/", ""}, {"presets/a.json", "{}"}}, "",
                           kv::testing::RawZipForm::kZip64));
  return 0;
}
