// Pack files for tests: ZIP archives written with libzip's writer, and raw
// ZIP bytes for what no writer produces (damaged or hostile archives).
#ifndef KESTROVA_TESTS_PACKS_ZIP_FIXTURES_H_
#define KESTROVA_TESTS_PACKS_ZIP_FIXTURES_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::testing {

struct ZipItem {
  std::string name;  // a name ending in "/" is a folder entry
  std::string data;
  bool deflate = false;
};

// Writes `items` in order as a ZIP file at `path` with libzip's writer.
void write_zip(const std::filesystem::path& path,
               const std::vector<ZipItem>& items);

// One entry of a hand-made archive. Local and central headers agree unless
// a field says otherwise.
struct RawEntry {
  std::string name;  // raw bytes: may hold NUL or bytes that are not UTF-8
  std::string data;  // uncompressed
  uint16_t method = 0;
  uint16_t flags = 0;    // general-purpose flags (bit 0: encrypted)
  bool deflate = false;  // store `data` deflated (method 8)
  std::optional<std::string> compressed;  // the stored bytes, as they are
  std::optional<uint32_t> crc;        // a wrong CRC-32 instead of the right one
  bool damaged_local_header = false;  // local header names a huge extra
  uint32_t unix_mode = 0;             // external attributes (e.g. a symlink)
  std::optional<uint32_t> recorded_size;  // a false uncompressed size
  // Hostile layouts, where entries' data overlap:
  // no local header or data of its own: the record points at those of the
  // earlier entry of this index (its other fields are this entry's);
  std::optional<size_t> shares_data_of;
  // the stored data (method 0; `data` is ignored) is the next entry's local
  // header and data, quoted whole, so that the two overlap;
  bool quotes_next = false;
  // a false compressed size, in both headers.
  std::optional<uint32_t> recorded_compressed_size;
  // After `data`, this many zero bytes, stored (its CRC-32 is `crc` or 0),
  // which write_raw_zip leaves as a hole in the file: packs of gigabytes
  // that take no room and no time to write.
  uint64_t zeros = 0;
};

// How raw_zip records sizes, offsets and the number of entries.
enum class RawZipForm {
  kPlain,
  // ZIP64: both headers give sizes (and the record its offset) as all ones,
  // with the values in a ZIP64 extra field; the ZIP64 end record and its
  // locator come before the end record, whose fields are all ones too.
  kZip64,
  // The end record counts the entries modulo 65,536, as some writers did
  // before ZIP64.
  kWrappedCount,
};

// The bytes of a ZIP archive holding `entries` in order.
std::string raw_zip(const std::vector<RawEntry>& entries,
                    std::string_view comment = "",
                    RawZipForm form = RawZipForm::kPlain);

// raw_zip written to `path`, with each entry's `zeros` as a hole.
void write_raw_zip(const std::filesystem::path& path,
                   const std::vector<RawEntry>& entries,
                   std::string_view comment = "",
                   RawZipForm form = RawZipForm::kPlain);

// `data` as a raw deflate stream (made by libzip's writer).
std::string deflate_bytes(std::string_view data);

uint32_t crc32_of(std::string_view data);

// A raw deflate stream of `head` followed by `run` more copies of its last
// byte, written by hand with fixed Huffman codes so that a stream that
// inflates to gigabytes costs a few megabytes and no time to make. `head`
// must not be empty and its bytes must be ASCII.
std::string deflate_run(std::string_view head, uint64_t run);

// The "overlapping files" bomb: pack.json with `pack_json`, presets/, and
// `records` presets (presets/10.json, presets/11.json, ...) whose records
// all point at one local header and deflated stream that inflates to
// `size` bytes, so that a file of a few kilobytes holds `records` times
// `size` bytes.
std::vector<RawEntry> overlap_bomb(std::string pack_json, int records,
                                   uint64_t size);

// A minimal valid pack: pack.json with `pack_json` and presets/a.json.
std::vector<ZipItem> minimal_pack(std::string pack_json = R"({"id":"demo"})");

}  // namespace kv::testing

#endif  // KESTROVA_TESTS_PACKS_ZIP_FIXTURES_H_
