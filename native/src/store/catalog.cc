/*
 * Decodes the store's catalog from a streaming JsonReader into Catalog, CatalogPack and
 * CatalogDownload records, and writes a Catalog back out. read_catalog caps token bytes first,
 * then decode_record hands each known key's index to a per-record lambda, which sends it through
 * assign to that field's decoder. The packs array is read one element at a time under two bounds:
 * the packs.size() count against kMaxCatalogPacks, and one categories_left budget shared by
 * reference across every pack. read_catalog_download reuses the download reader but counts array
 * elements itself instead of leaving long arrays to decode_record.
 */
#include "store/catalog.h"

#include <array>
#include <string_view>

#include "core/json_decode.h"
#include "packs/pack_info.h"

namespace kv {
namespace {

// Whether a CatalogDownload array may be longer than its three fields:
// inside the catalog's text stream the reader reports trailing characters
// at the offending element; for a parsed argument the array's length is
// the message.
enum class LongArray { kTrailingCharacters, kInvalidLength };

// Runs decode on the reader and moves the value into field only on success, so a failed decode
// leaves the field at its default and passes the error up unchanged.
template <class T, class Decode>
Result<void> assign(T& field, JsonReader& r, Decode decode) {
  auto value = decode(r);
  if (!value) return Fail(std::move(value).error());
  field = std::move(*value);
  return {};
}

// Maps a field index in kDownloadKeys order to its decoder; every index past 1 goes to size, so
// callers must pass only 0 to 2.
Result<void> read_download_field(CatalogDownload& d, JsonReader& r,
                                 size_t index) {
  switch (index) {
    case 0:
      return assign(d.url, r, decode_text);
    case 1:
      return assign(d.sha256, r, decode_text);
    default:
      return assign(d.size, r, decode_u64);
  }
}

// The indexes that decode_record and the array branch pass are positions in this list, so its
// order must match read_download_field's switch.
constexpr std::array<std::string_view, 3> kDownloadKeys = {"url", "sha256",
                                                           "size"};

Result<CatalogDownload> deserialize_catalog_download_record(
    JsonReader& r, LongArray long_array) {
  CatalogDownload d;
  KV_ASSIGN_OR_RETURN(JsonKind kind, r.peek());
  // For a parsed argument the array is walked by hand: the first three elements fill url, sha256
  // and size, and later ones are skipped but counted. A five-element array is therefore read to
  // its end, then fails with "invalid length 5".
  if (kind == JsonKind::kArray && long_array == LongArray::kInvalidLength) {
    KV_TRY(r.begin_array());
    size_t length = 0;
    for (;;) {
      KV_ASSIGN_OR_RETURN(bool more, r.next_element());
      if (!more) break;
      if (length < kDownloadKeys.size()) {
        KV_TRY(read_download_field(d, r, length));
      } else {
        KV_TRY(r.skip_value());
      }
      ++length;
    }
    // Fewer than three elements still succeeds with defaults left in place; a two-element array,
    // for example, gives size 0.
    if (length > kDownloadKeys.size())
      return Fail(r.fault("invalid length " + std::to_string(length) +
                          ", expected fewer elements in array"));
    return d;
  }
  KV_TRY(decode_record(
      r, "CatalogDownload", kDownloadKeys,
      [&](JsonReader& r, size_t i) { return read_download_field(d, r, i); }));
  return d;
}

// "download": null gives none, anything else is a record.
Result<std::optional<CatalogDownload>> deserialize_catalog_download(
    JsonReader& r) {
  KV_ASSIGN_OR_RETURN(JsonKind kind, r.peek());
  if (kind == JsonKind::kNull) {
    KV_TRY(r.read_null());
    return std::optional<CatalogDownload>();
  }
  KV_ASSIGN_OR_RETURN(
      CatalogDownload d,
      deserialize_catalog_download_record(r, LongArray::kTrailingCharacters));
  return std::optional<CatalogDownload>(std::move(d));
}

// Same order as CatalogPack's fields and as the case numbers of the switch in
// deserialize_catalog_pack.
constexpr std::array<std::string_view, 14> kPackKeys = {
    "id",      "name", "version",  "description", "categories",
    "presets", "size", "cover",    "preview",     "price",
    "owned",   "free", "storeUrl", "download"};

// The "categories" of one pack; `left` is how many more the catalog may
// still hold.
Result<std::vector<std::string>> deserialize_categories(JsonReader& r,
                                                        size_t& left) {
  KV_TRY(r.begin_array());
  std::vector<std::string> list;
  for (;;) {
    KV_ASSIGN_OR_RETURN(bool more, r.next_element());
    if (!more) return list;
    // The budget is checked before each string is read and is shared by all packs, so exactly
    // kMaxCatalogCategories categories in the whole catalog pass and one more fails.
    if (left == 0)
      return Fail(r.fault("more than " + std::to_string(kMaxCatalogCategories) +
                          " categories"));
    --left;
    KV_ASSIGN_OR_RETURN(std::string text, r.read_string());
    list.push_back(std::move(text));
  }
}

Result<CatalogPack> deserialize_catalog_pack(JsonReader& r,
                                             size_t& categories_left) {
  CatalogPack p;
  KV_TRY(decode_record(
      r, "CatalogPack", kPackKeys,
      [&](JsonReader& r, size_t i) -> Result<void> {
        switch (i) {
          case 0:
            return assign(p.id, r, decode_text);
          case 1:
            return assign(p.name, r, decode_text);
          case 2:
            return assign(p.version, r, decode_text);
          case 3:
            return assign(p.description, r, decode_text);
          case 4:
            return assign(p.categories, r, [&](JsonReader& r) {
              return deserialize_categories(r, categories_left);
            });
          case 5:
            return assign(p.presets, r, decode_u32);
          case 6:
            return assign(p.size, r, decode_u64);
          case 7:
            return assign(p.cover, r, decode_text);
          case 8:
            return assign(p.preview, r, decode_text);
          case 9:
            return assign(p.price, r, decode_text);
          case 10:
            return assign(p.owned, r, decode_bool);
          case 11:
            return assign(p.free, r, decode_bool);
          case 12:
            return assign(p.storeUrl, r, decode_text);
          default:
            return assign(p.download, r, deserialize_catalog_download);
        }
      }));
  return p;
}

// The "packs" member: an array of packs, read one at a time.
Result<std::vector<CatalogPack>> deserialize_catalog_packs(JsonReader& r) {
  KV_ASSIGN_OR_RETURN(JsonKind kind, r.peek());
  // A value of another kind is reported with the reader's description of what it found, before any
  // element is consumed.
  if (kind != JsonKind::kArray) {
    KV_ASSIGN_OR_RETURN(std::string found, r.describe_next());
    return Fail(r.fault("invalid type: " + found + ", expected a sequence"));
  }
  std::vector<CatalogPack> packs;
  size_t categories_left = kMaxCatalogCategories;
  KV_TRY(r.begin_array());
  for (;;) {
    KV_ASSIGN_OR_RETURN(bool more, r.next_element());
    if (!more) break;
    // Checked only when another element appears, so kMaxCatalogPacks packs pass and the next one
    // fails before it is decoded.
    if (packs.size() == kMaxCatalogPacks)
      return Fail(
          r.fault("more than " + std::to_string(kMaxCatalogPacks) + " packs"));
    KV_ASSIGN_OR_RETURN(CatalogPack pack,
                        deserialize_catalog_pack(r, categories_left));
    packs.push_back(std::move(pack));
  }
  return packs;
}

constexpr std::array<std::string_view, 2> kCatalogKeys = {"packs", "storeUrl"};

}  // namespace

Result<Catalog> read_catalog(JsonReader& r) {
  // Set before any token is read, so the bound covers every key, text and number in the catalog,
  // not only the packs.
  r.limit_token_bytes(kMaxCatalogTextBytes);
  Catalog c;
  KV_TRY(decode_record(r, "Catalog", kCatalogKeys,
                       [&](JsonReader& r, size_t i) -> Result<void> {
                         // Index 0 is "packs" and index 1 is "storeUrl", by position in
                         // kCatalogKeys.
                         if (i == 0)
                           return assign(c.packs, r, deserialize_catalog_packs);
                         return assign(c.storeUrl, r, decode_text);
                       }));
  // Anything but white space after the record fails here; without this step a catalog followed by
  // stray text would read as valid.
  KV_TRY(r.finish());
  return c;
}

Result<CatalogDownload> read_catalog_download(JsonReader& r) {
  return deserialize_catalog_download_record(r, LongArray::kInvalidLength);
}

void serialize_catalog(const Catalog& catalog, JsonWriter& w) {
  w.begin_object();
  w.key("packs");
  w.begin_array();
  for (const CatalogPack& p : catalog.packs) {
    w.begin_object();
    w.key("id");
    w.string(p.id);
    w.key("name");
    w.string(p.name);
    w.key("version");
    w.string(p.version);
    w.key("description");
    w.string(p.description);
    serialize_categories(p.categories, w);
    w.key("presets");
    w.number(p.presets);
    w.key("size");
    w.number(p.size);
    w.key("cover");
    w.string(p.cover);
    w.key("preview");
    w.string(p.preview);
    w.key("price");
    w.string(p.price);
    w.key("owned");
    w.boolean(p.owned);
    w.key("free");
    w.boolean(p.free);
    w.key("storeUrl");
    w.string(p.storeUrl);
    w.key("download");
    // A missing download is written as null, the same value deserialize_catalog_download reads
    // back as none.
    if (p.download) {
      w.begin_object();
      w.key("url");
      w.string(p.download->url);
      w.key("sha256");
      w.string(p.download->sha256);
      w.key("size");
      w.number(p.download->size);
      w.end_object();
    } else {
      w.null();
    }
    w.end_object();
  }
  w.end_array();
  w.key("storeUrl");
  w.string(catalog.storeUrl);
  w.end_object();
}

}  // namespace kv
