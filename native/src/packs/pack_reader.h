// Reading a pack file: a ZIP archive holding pack.json and a presets
// folder, at its top or inside one top folder.
#ifndef KESTROVA_PACKS_PACK_READER_H_
#define KESTROVA_PACKS_PACK_READER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "packs/pack_info.h"
#include "packs/zip_archive.h"

namespace kv {

// A checked pack file: its root ("" or "<top folder>/"), its description,
// and the archive, which keeps the file open while this lives.
struct OpenedPack {
  std::string root;
  PackInfo info;
  ZipArchive archive;
};

// Checks the pack file at `path` and describes it without unpacking
// anything; only pack.json and the cover are decompressed. Fails with one
// of: "Can't open {path}: {error}", "Not a pack file: it is not a ZIP
// archive", "The pack file is damaged ({entry}): {what}" or "The pack
// file is damaged: {what}" (the archive's records contradict each other:
// ZipArchive::OpenError::kDamaged), "Not a Kestrova pack: pack.json is
// missing", "Not a Kestrova
// pack: the presets folder is missing", "Not a Kestrova pack: pack.json is
// larger than 1 MiB" (checked while it is inflated, so memory stays
// bounded whatever the archive records), "pack.json is not readable text",
// "pack.json is not valid JSON: {}", or the message about an invalid pack
// id. Entries that can't be opened are left out of the counts silently.
Result<OpenedPack> open_pack_file(const std::string& path);

// The pack root of archive entries named `names` (in archive order): ""
// when some name is exactly "pack.json"; else the first name's top folder
// (first name holding "/") when every name lies under it and it holds
// pack.json; else nullopt.
std::optional<std::string> find_pack_root(const ZipArchive& archive);

// `name` without its first `root_len` bytes (the caller knows that the
// name begins with the root).
std::string_view strip_pack_root(std::string_view name, size_t root_len);

// The cover picked during the pass: its entry index and its name after the
// root, in the archive's letter case.
struct ChosenCover {
  uint64_t index;
  std::string name;
};

// The data URL of the chosen cover, or nullopt when none was chosen or its
// data can't be read whole (a damaged entry or a failed checksum).
std::optional<std::string> read_cover_entry(
    const std::optional<ChosenCover>& cover, const ZipArchive& archive);

// "pack.json is not valid JSON: {reader's message}".
std::string pack_json_parse_error(std::string_view json_error);

}  // namespace kv

#endif  // KESTROVA_PACKS_PACK_READER_H_
