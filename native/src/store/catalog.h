// The store's catalog records.
#ifndef KESTROVA_STORE_CATALOG_H_
#define KESTROVA_STORE_CATALOG_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_reader.h"
#include "core/json_writer.h"
#include "core/result.h"

namespace kv {

// Bounds of what the store's answer may hold, so that neither the body nor
// the catalog built from it can grow without end; a real store stays far
// below each of them. Past one the catalog is unreadable.
// The body's bytes (applied by the catalog request).
inline constexpr uint64_t kMaxCatalogBytes = 32 << 20;
// Packs in "packs", before any is dropped.
inline constexpr size_t kMaxCatalogPacks = 100'000;
// Categories of all packs together.
inline constexpr size_t kMaxCatalogCategories = 1'000'000;
// Bytes of one text (and of any key or number), after unescaping.
inline constexpr size_t kMaxCatalogTextBytes = 1 << 20;

struct CatalogDownload {
  std::string url;
  std::string sha256;
  uint64_t size = 0;
};

struct CatalogPack {
  std::string id;
  std::string name;
  std::string version;
  std::string description;
  std::vector<std::string> categories;
  uint32_t presets = 0;
  uint64_t size = 0;
  std::string cover;
  std::string preview;
  std::string price;
  bool owned = false;
  bool free = false;
  std::string storeUrl;
  std::optional<CatalogDownload> download;
};

struct Catalog {
  std::vector<CatalogPack> packs;
  std::string storeUrl;
};

// Reads the store's answer: one Catalog record, then only white space up to
// the end of the stream. Every record may be an object (members in any
// order, unknown members skipped at any depth, a known key twice is
// "duplicate field `{key}`") or an array of its fields in order (fewer
// elements leave defaults; more fail as trailing characters). A present
// field of the wrong type is an error. More than kMaxCatalogPacks packs,
// more than kMaxCatalogCategories categories in all, or a text, key or
// number longer than kMaxCatalogTextBytes is an error too ("more than {}
// packs", "more than {} categories", "string longer than {} bytes"). The
// first error ends the reading with the reader's message and position; no
// partial catalog is returned.
Result<Catalog> read_catalog(JsonReader& r);

// Reads the "download" argument of install_store_pack: one CatalogDownload
// by the same rules, except that an array of more than three elements
// fails with "invalid length {n}, expected fewer elements in array" (the
// argument arrives parsed, so its length is known, not a text position).
Result<CatalogDownload> read_catalog_download(JsonReader& r);

// Writes the catalog in its output form: {"packs":[...],"storeUrl":...},
// every pack with all fourteen keys in field order, "download" null or
// {"url","sha256","size"}. No text is ever written as null.
void serialize_catalog(const Catalog& catalog, JsonWriter& w);

}  // namespace kv

#endif  // KESTROVA_STORE_CATALOG_H_
