/*
 * Builds test packs from a PackSpec. entries() lists the contents once: pack.json, a presets/
 * folder, numbered presets spread over the categories, then optional ballast and extra entries.
 * write_pack() zips that list into an archive, and install_pack_folder() writes the same list out
 * as a folder under packs_dir/id. In both, a name ending in "/" is a folder.
 */
#include "pack_files.h"

#include <zip.h>

#include <cstring>
#include <fstream>
#include <random>

#include "core/fault.h"
#include "core/json_writer.h"

namespace kv::testing {
namespace {

std::string pack_json(const PackSpec& spec) {
  std::string cats = "[";
  // A comma goes before each category but the first, since cats holds more than "[" only once one
  // is added.
  for (const std::string& c : spec.categories)
    cats += (cats.size() > 1 ? "," : "") + json_quote(c);
  cats += "]";
  return "{\"id\":" + json_quote(spec.id) +
         ",\"name\":" + json_quote(spec.name) +
         ",\"version\":" + json_quote(spec.version) +
         ",\"categories\":" + cats + "}";
}

// Bytes that don't compress.
std::string random_bytes(size_t size, uint64_t seed) {
  std::string bytes(size, '\0');
  std::mt19937_64 random(seed);
  // Fills whole 8-byte words only. For size 20, bytes 0 to 15 are random and the last 4 stay zero;
  // the same seed always gives the same bytes.
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    uint64_t v = random();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  return bytes;
}

std::vector<std::pair<std::string, std::string>> entries(const PackSpec& spec) {
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("pack.json", pack_json(spec));
  out.emplace_back("presets/", "");
  for (int i = 0; i < spec.presets; ++i) {
    // Presets go round the categories in turn. With categories {A, B}, Preset 3 (i = 2) lands in
    // presets/A/; with no categories, it goes straight into presets/.
    std::string category =
        spec.categories.empty()
            ? ""
            : spec.categories[i % spec.categories.size()] + "/";
    out.emplace_back(
        "presets/" + category + "Preset " + std::to_string(i + 1) + ".ffx",
        spec.preset_bytes
            ? random_bytes(spec.preset_bytes, i)
            : "preset " + std::to_string(i + 1) + " of " + spec.id);
  }
  if (spec.ballast)
    out.emplace_back("presets/Ballast.ffx", random_bytes(spec.ballast, 42));
  // Extra entries follow in the spec's order, after every generated one.
  for (const auto& e : spec.extra) out.push_back(e);
  return out;
}

}  // namespace

std::filesystem::path write_pack(const std::filesystem::path& path,
                                 const PackSpec& spec) {
  std::filesystem::create_directories(path.parent_path());
  int error = 0;
  // ZIP_TRUNCATE replaces any archive already at path.
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  KV_CHECK(zip != nullptr);
  // libzip reads the sources when the archive is closed.
  std::vector<std::pair<std::string, std::string>> items = entries(spec);
  for (const auto& [name, data] : items) {
    if (name.ends_with("/")) {
      KV_CHECK(zip_dir_add(zip, name.c_str(), ZIP_FL_ENC_UTF_8) >= 0);
      continue;
    }
    zip_source_t* src = zip_source_buffer(zip, data.data(), data.size(), 0);
    KV_CHECK(src != nullptr);
    zip_int64_t index = zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    KV_CHECK(index >= 0);
    // An entry is stored rather than deflated when the spec asks for it or when it is over 1024
    // bytes, as random presets or ballast usually are.
    if (spec.stored || data.size() > 1024)
      zip_set_file_compression(zip, static_cast<zip_uint64_t>(index),
                               ZIP_CM_STORE, 0);
  }
  KV_CHECK(zip_close(zip) == 0);
  return path;
}

void install_pack_folder(const std::filesystem::path& packs_dir,
                         const PackSpec& spec) {
  std::filesystem::path dir = packs_dir / spec.id;
  for (const auto& [name, data] : entries(spec)) {
    std::filesystem::path target = dir / name;
    if (name.ends_with("/")) {
      std::filesystem::create_directories(target);
      continue;
    }
    std::filesystem::create_directories(target.parent_path());
    // Writes each file as is, overwriting any file already at target.
    std::ofstream(target, std::ios::binary) << data;
  }
}

}  // namespace kv::testing
