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
};

// The bytes of a ZIP archive holding `entries` in order.
std::string raw_zip(const std::vector<RawEntry>& entries,
                    std::string_view comment = "");

// `data` as a raw deflate stream (made by libzip's writer).
std::string deflate_bytes(std::string_view data);

uint32_t crc32_of(std::string_view data);

// A raw deflate stream of `head` followed by `run` more copies of its last
// byte, written by hand with fixed Huffman codes so that a stream that
// inflates to gigabytes costs a few megabytes and no time to make. `head`
// must not be empty and its bytes must be ASCII.
std::string deflate_run(std::string_view head, uint64_t run);

// A minimal valid pack: pack.json with `pack_json` and presets/a.json.
std::vector<ZipItem> minimal_pack(std::string pack_json = R"({"id":"demo"})");

}  // namespace kv::testing

#endif  // KESTROVA_TESTS_PACKS_ZIP_FIXTURES_H_
