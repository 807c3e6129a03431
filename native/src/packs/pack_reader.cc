/*
 * Checks a ZIP pack file and describes it without unpacking it. open_pack_file opens the archive
 * and locates the pack root with find_pack_root. It then requires a presets folder and a
 * pack.json, reads pack.json through read_entry_whole under a byte limit, parses it and settles
 * the id. A single pass over the entries then totals their size, counts presets, gathers preset
 * folder names and picks a cover, which read_cover_entry reads afterwards. The opened archive is
 * moved into the result together with the root and the description.
 */
#include "packs/pack_reader.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <unordered_set>
#include <vector>

#include "core/json_reader.h"
#include "core/path_text.h"
#include "core/text.h"
#include "packs/pack_id.h"
#include "packs/pack_text.h"

namespace kv {
namespace {

constexpr std::string_view kMissingPackJson =
    "Not a Kestrova pack: pack.json is missing";
constexpr std::string_view kPackJsonTooLarge =
    "Not a Kestrova pack: pack.json is larger than 1 MiB";

// A plain byte prefix test; an empty prefix always matches.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

enum class EntryReadError { kOpen, kRead, kTooLarge };

// Reads a whole entry, never holding more than `limit` bytes of it (the
// reader itself stops at the recorded size, which is checked first).
tl::expected<std::string, EntryReadError> read_entry_whole(
    const ZipArchive& archive, uint64_t index, uint64_t limit) {
  // The entry is opened before its size is checked, so an entry that can't be opened yields kOpen
  // even when it is oversized. open_pack_file reports kOpen as a missing pack.json.
  auto reader = archive.open_entry(index);
  if (!reader) return tl::unexpected(EntryReadError::kOpen);
  if (archive.entries()[index].size > limit) {
    return tl::unexpected(EntryReadError::kTooLarge);
  }
  std::string out;
  // The recorded size is known to be at most `limit` here, so this reserve is bounded.
  out.reserve(archive.entries()[index].size);
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    // Never ask for more than one byte past the limit.
    const size_t room = static_cast<size_t>(
        std::min<uint64_t>(buffer.size(), limit - out.size() + 1));
    auto n = reader->read(std::span<char>(buffer.data(), room));
    if (!n) return tl::unexpected(EntryReadError::kRead);
    // A read of zero bytes marks the end of the entry's data.
    if (*n == 0) return out;
    if (out.size() + *n > limit) {
      return tl::unexpected(EntryReadError::kTooLarge);
    }
    out.append(buffer.data(), *n);
  }
}

// The fallback id: the file name without its extension (a leading dot
// alone is not an extension).
std::string id_from_file_name(const std::string& path) {
  // "/dl/Forest.Pack.zip" gives "Forest.Pack", while ".hidden" stays ".hidden". "." and ".." give
  // "", which then fails the pack id check.
  std::string name = path_to_utf8(path_from_utf8(path).filename());
  if (name == "." || name == "..") return "";
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return utf8_lossy(name);
}

std::string_view drop_byte_order_marks(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (starts_with(text, kBom)) text.remove_prefix(kBom.size());
  return text;
}

}  // namespace

// An entry named exactly "pack.json" anywhere in the list makes the root "". Otherwise the first
// entry holding "/" settles the answer. With "Forest/pack.json" and "Forest/presets/a.json" the
// root is "Forest/", but a stray top-level "readme.txt" makes it nullopt.
std::optional<std::string> find_pack_root(const ZipArchive& archive) {
  const auto& entries = archive.entries();
  for (const auto& e : entries) {
    if (e.name == "pack.json") return "";
  }
  for (const auto& e : entries) {
    const size_t slash = e.name.find('/');
    if (slash == std::string::npos) continue;
    // Only the first name holding a "/" proposes the root.
    std::string candidate = e.name.substr(0, slash + 1);
    const std::string pack_json = candidate + "pack.json";
    bool has_pack_json = false;
    for (const auto& other : entries) {
      // Any entry outside the candidate folder means the archive has no single top folder.
      if (!starts_with(other.name, candidate)) return std::nullopt;
      if (other.name == pack_json) has_pack_json = true;
    }
    if (!has_pack_json) return std::nullopt;
    return candidate;
  }
  return std::nullopt;
}

// std::min keeps a name shorter than the root from reading past its end; such a name gives "".
std::string_view strip_pack_root(std::string_view name, size_t root_len) {
  return name.substr(std::min(root_len, name.size()));
}

std::optional<std::string> read_cover_entry(
    const std::optional<ChosenCover>& cover, const ZipArchive& archive) {
  if (!cover) return std::nullopt;
  // The recorded size was checked when choosing; the data itself must keep
  // to the limit too.
  auto bytes = read_entry_whole(archive, cover->index, kMaxCoverBytes);
  if (!bytes) return std::nullopt;
  return image_data_url(cover->name, *bytes);
}

std::string pack_json_parse_error(std::string_view json_error) {
  return "pack.json is not valid JSON: " + std::string(json_error);
}

Result<OpenedPack> open_pack_file(const std::string& path) {
  auto opened = ZipArchive::open(path);
  if (!opened) {
    if (opened.error().kind == ZipArchive::OpenError::kFile) {
      return Fail("Can't open " + path + ": " + opened.error().text);
    }
    if (opened.error().kind == ZipArchive::OpenError::kNotFile) {
      return Fail("Not a pack file: it is not a regular file");
    }
    if (opened.error().kind == ZipArchive::OpenError::kDamaged) {
      const auto& entry = opened.error().entry;
      return Fail("The pack file is damaged" +
                  (entry ? " (" + *entry + ")" : std::string()) + ": " +
                  opened.error().text);
    }
    // Every other open error kind is reported as not being a ZIP archive.
    return Fail("Not a pack file: it is not a ZIP archive");
  }
  ZipArchive archive = std::move(*opened);
  const auto& entries = archive.entries();
  if (entries.empty()) return Fail(std::string(kMissingPackJson));

  auto found_root = find_pack_root(archive);
  if (!found_root) return Fail(std::string(kMissingPackJson));
  std::string root = std::move(*found_root);

  const std::string presets_prefix = root + "presets/";
  // A single entry such as "Forest/presets/" is enough to count as a presets folder.
  if (std::none_of(entries.begin(), entries.end(), [&](const ZipEntry& e) {
        return starts_with(e.name, presets_prefix);
      })) {
    return Fail("Not a Kestrova pack: the presets folder is missing");
  }

  const std::string pack_json_name = root + "pack.json";
  // Finds the first entry with exactly the pack.json name, in archive order.
  uint64_t pack_json_index = 0;
  while (pack_json_index < entries.size() &&
         entries[pack_json_index].name != pack_json_name) {
    ++pack_json_index;
  }
  if (pack_json_index == entries.size()) {
    return Fail(std::string(kMissingPackJson));
  }
  auto read = read_entry_whole(archive, pack_json_index, kMaxPackJsonBytes);
  if (!read) {
    switch (read.error()) {
      case EntryReadError::kOpen:
        // An entry that can't be opened is reported as if pack.json were missing.
        return Fail(std::string(kMissingPackJson));
      case EntryReadError::kTooLarge:
        return Fail(std::string(kPackJsonTooLarge));
      case EntryReadError::kRead:
        return Fail("pack.json is not readable text");
    }
  }
  const std::string text = std::move(*read);
  // UTF-8 validity is checked before parsing, so invalid bytes give the "not readable text"
  // message instead of a JSON error.
  if (!is_valid_utf8(text)) return Fail("pack.json is not readable text");
  auto json = parse_json(drop_byte_order_marks(text), 127);
  if (!json) return Fail(pack_json_parse_error(json.error()));

  std::string id = json_text_field(*json, "id");
  // A pack.json without a usable "id" takes its id from the file name, so "Forest.zip" gives
  // "Forest".
  if (id.empty()) id = id_from_file_name(path);
  if (!is_valid_pack_id(id)) {
    return Fail("The pack id \"" + id +
                "\" can only use Latin letters, digits, \".\", \"_\" and "
                "\"-\" (pack.json \"id\")");
  }

  PackInfo info;
  std::vector<std::string> folders;
  std::optional<ChosenCover> cover;
  // Of entries that share a name only the first counts, here as in the
  // installer, so that what is shown is what gets installed.
  std::unordered_set<std::string_view> seen;
  for (uint64_t i = 0; i < entries.size(); ++i) {
    // The views point into the archive's own entry names and are used only during this loop.
    if (!seen.insert(entries[i].name).second) continue;
    // An entry that can't be opened would fail to unpack, so it counts for
    // nothing here. Every local header was read when the archive was
    // opened, so what is left to know needs no more reading.
    if (!archive.can_open(i)) continue;
    const ZipEntry& e = entries[i];
    if (e.is_directory()) continue;
    if (!starts_with(e.name, root)) continue;
    // The size covers every file under the root, pack.json and the cover included.
    info.size += e.size;
    if (starts_with(e.name, presets_prefix)) {
      // "Forest/presets/Trees/oak.JSON" counts as a preset and adds the folder "Trees". A file
      // lying directly in presets adds no folder.
      if (ascii_iends_with(e.name, ".json")) ++info.presets;
      std::string_view rest =
          std::string_view(e.name).substr(presets_prefix.size());
      const size_t slash = rest.find('/');
      if (slash != std::string_view::npos) {
        std::string_view folder = rest.substr(0, slash);
        if (std::find(folders.begin(), folders.end(), folder) ==
            folders.end()) {
          folders.emplace_back(folder);
        }
      }
    }
    // The first cover-named entry whose recorded size is within the limit wins. Its name is
    // matched after the root, so "Forest/cover.png" is tested as "cover.png".
    if (!cover && e.size <= kMaxCoverBytes) {
      std::string_view rest = strip_pack_root(e.name, root.size());
      if (is_cover_name(rest)) cover = ChosenCover{i, std::string(rest)};
    }
  }
  // If the cover's data can't be read in full, the pack simply has no cover.
  info.cover = read_cover_entry(cover, archive);
  info.categories =
      pack_categories(json_text_field(*json, "category"), std::move(folders));
  info.name = json_text_field(*json, "name");
  if (info.name.empty()) info.name = id;
  info.version = json_text_field(*json, "version");
  info.id = std::move(id);
  // The root is returned with the archive so that later steps can strip it from entry names.
  return OpenedPack{std::move(root), std::move(info), std::move(archive)};
}

}  // namespace kv
