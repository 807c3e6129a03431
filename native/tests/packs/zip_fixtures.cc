/*
 * Builds ZIP and deflate bytes for the pack tests. write_zip and deflate_bytes go through libzip:
 * the first writes to a file, the second writes to memory and cuts the raw deflate data out.
 * crc32_of supplies checksums for hand-made headers, and deflate_run uses BitWriter to emit a
 * fixed-Huffman stream that expands a short head into a long run. zip_pieces lays out headers and
 * end records from RawEntry lists, with overlapping, quoting and zero-padded entries; raw_zip
 * joins its pieces in memory, and write_raw_zip writes them with holes.
 */
#include "packs/zip_fixtures.h"

#include <zip.h>

#include <array>
#include <cstring>
#include <fstream>
#include <memory>

#include "core/fault.h"

namespace kv::testing {
namespace {

void put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}

void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

uint32_t get16(std::string_view s, size_t at) {
  return static_cast<unsigned char>(s[at]) |
         (static_cast<unsigned char>(s[at + 1]) << 8);
}

uint32_t get32(std::string_view s, size_t at) {
  return get16(s, at) | (get16(s, at + 2) << 16);
}

}  // namespace

// Table-driven CRC-32 of the kind ZIP headers record; the 256-entry table is built once, on the
// first call. Empty input gives 0, because the starting value is inverted back at the end.
uint32_t crc32_of(std::string_view data) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xffffffffu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

void write_zip(const std::filesystem::path& path,
               const std::vector<ZipItem>& items) {
  int error = 0;
  // libzip takes UTF-8 names on every system.
  const std::u8string name = path.u8string();
  zip_t* za = zip_open(reinterpret_cast<const char*>(name.c_str()),
                       ZIP_CREATE | ZIP_TRUNCATE, &error);
  KV_CHECK(za != nullptr);
  for (const auto& item : items) {
    if (!item.name.empty() && item.name.back() == '/') {
      KV_CHECK(zip_dir_add(za, item.name.c_str(), ZIP_FL_ENC_GUESS) >= 0);
      continue;
    }
    // libzip copies nothing: the data must live until zip_close.
    // libzip frees nothing of an empty buffer.
    char* copy = nullptr;
    // Non-empty data is copied into a malloc'd buffer that libzip frees at zip_close, since freep
    // is set only when a copy exists.
    if (!item.data.empty()) {
      copy = static_cast<char*>(malloc(item.data.size()));
      memcpy(copy, item.data.data(), item.data.size());
    }
    zip_source_t* src =
        zip_source_buffer(za, copy, item.data.size(), copy != nullptr);
    KV_CHECK(src != nullptr);
    const zip_int64_t idx = zip_file_add(za, item.name.c_str(), src,
                                         ZIP_FL_ENC_GUESS | ZIP_FL_OVERWRITE);
    KV_CHECK(idx >= 0);
    KV_CHECK(zip_set_file_compression(
                 za, idx, item.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) ==
             0);
  }
  KV_CHECK(zip_close(za) == 0);
}

std::string deflate_bytes(std::string_view data) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  KV_CHECK(buffer != nullptr);
  // The extra reference keeps the buffer source alive after zip_close, so the written archive can
  // be read back from it.
  zip_source_keep(buffer);
  zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  KV_CHECK(za != nullptr);
  // One spare byte keeps the allocation non-empty for empty input; libzip frees it because freep
  // is 1.
  char* copy = static_cast<char*>(malloc(data.size() + 1));
  memcpy(copy, data.data(), data.size());
  zip_source_t* src = zip_source_buffer(za, copy, data.size(), 1);
  const zip_int64_t idx = zip_file_add(za, "x", src, 0);
  KV_CHECK(idx >= 0);
  KV_CHECK(zip_set_file_compression(za, idx, ZIP_CM_DEFLATE, 9) == 0);
  KV_CHECK(zip_close(za) == 0);
  std::string archive;
  KV_CHECK(zip_source_open(buffer) == 0);
  char chunk[65536];
  zip_int64_t n;
  while ((n = zip_source_read(buffer, chunk, sizeof chunk)) > 0) {
    archive.append(chunk, static_cast<size_t>(n));
  }
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  // The one local header: sizes at 18, name and extra lengths at 26 and 28.
  KV_CHECK(get32(archive, 0) == 0x04034b50);
  const uint32_t compressed = get32(archive, 18);
  // Data starts after the 30-byte fixed header, the name and the extra field, and the compressed
  // size field gives its length.
  const size_t start = 30 + get16(archive, 26) + get16(archive, 28);
  return archive.substr(start, compressed);
}

namespace {

// Deflate packs bits from the lowest up; Huffman codes go in from their
// highest bit.
class BitWriter {
 public:
  // Places the low count bits of value above the bits already held and flushes whole bytes, lowest
  // first. value must fit in count bits, or its high bits land in later fields.
  void bits(uint32_t value, int count) {
    acc_ |= static_cast<uint64_t>(value) << used_;
    used_ += count;
    while (used_ >= 8) {
      out_.push_back(static_cast<char>(acc_ & 0xff));
      acc_ >>= 8;
      used_ -= 8;
    }
  }
  // Reverses the code so that its top bit goes out first: code(0b110, 3) calls bits(0b011, 3),
  // which emits 1, 1, 0.
  void code(uint32_t code, int length) {
    uint32_t reversed = 0;
    for (int i = 0; i < length; ++i) {
      reversed |= ((code >> i) & 1) << (length - 1 - i);
    }
    bits(reversed, length);
  }
  std::string finish() {
    if (used_ > 0) out_.push_back(static_cast<char>(acc_ & 0xff));
    return std::move(out_);
  }

 private:
  std::string out_;
  uint64_t acc_ = 0;
  int used_ = 0;
};

}  // namespace

// Emits head as literals, then run more copies of head's last byte, as 258-byte back-references at
// distance 1 followed by single literals. Example: head "x" and run 999 give three matches (774
// bytes) and 225 literals, 1000 bytes in all. Only bytes below 144 have 8-bit fixed codes here,
// hence the check.
std::string deflate_run(std::string_view head, uint64_t run) {
  KV_CHECK(!head.empty());
  BitWriter w;
  w.bits(1, 1);  // the final block
  w.bits(1, 2);  // fixed Huffman codes
  auto literal = [&](unsigned char c) {
    KV_CHECK(c < 144);
    w.code(0x30 + c, 8);
  };
  for (char c : head) literal(static_cast<unsigned char>(c));
  for (; run >= 258; run -= 258) {
    w.code(0xC5, 8);  // length 258
    w.code(0, 5);     // distance 1
  }
  for (; run > 0; --run) literal(static_cast<unsigned char>(head.back()));
  w.code(0, 7);  // end of block
  return w.finish();
}

namespace {

// An archive as pieces of bytes, each followed by this many zero bytes.
using Pieces = std::vector<std::pair<std::string, uint64_t>>;

void put64(std::string& out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v));
  put32(out, static_cast<uint32_t>(v >> 32));
}

// Pieces come in file order, each followed by its count of zero bytes. The last piece holds the
// central directory and end records and never has zeros.
Pieces zip_pieces(const std::vector<RawEntry>& entries,
                  std::string_view comment, RawZipForm form) {
  const bool zip64 = form == RawZipForm::kZip64;
  // In the ZIP64 form every 32-bit size and offset field reads 0xffffffff, and the real values go
  // in extra fields; otherwise a value must fit in 32 bits.
  auto field32 = [&](uint64_t v) {
    KV_CHECK(zip64 || v <= 0xffffffff);
    return zip64 ? 0xffffffff : static_cast<uint32_t>(v);
  };
  struct Built {
    uint16_t method;
    uint32_t crc;
    uint64_t compressed, size;
    std::string block;   // local header, name, extra field, stored data
    uint64_t zeros = 0;  // then this many zero bytes
    uint64_t offset = 0;
  };
  std::vector<Built> built(entries.size());
  // From the last entry back, so that an entry that quotes the next one
  // finds its block made.
  for (size_t i = entries.size(); i-- > 0;) {
    const RawEntry& e = entries[i];
    Built& b = built[i];
    std::string stored;
    // The quoting entry stores the next entry's whole block uncompressed. Example: a quoting block
    // of 100 bytes at offset 0 and a quoted block of 40 bytes put the quoted entry at offset 60.
    if (e.quotes_next) {
      KV_CHECK(i + 1 < entries.size() && built[i + 1].zeros == 0);
      stored = built[i + 1].block;
      b.method = 0;
      b.crc = crc32_of(stored);
      b.size = stored.size();
    } else {
      stored = e.compressed ? *e.compressed
                            : (e.deflate ? deflate_bytes(e.data) : e.data);
      b.method = e.deflate ? 8 : e.method;
      // When zeros follow, the default CRC is 0, not the CRC of the data plus zeros, while the
      // sizes do count the zeros.
      b.crc = e.crc ? *e.crc : (e.zeros > 0 ? 0 : crc32_of(e.data));
      b.size = e.recorded_size ? *e.recorded_size : e.data.size() + e.zeros;
    }
    b.zeros = e.zeros;
    b.compressed = e.recorded_compressed_size ? *e.recorded_compressed_size
                                              : stored.size() + e.zeros;
    std::string& local = b.block;
    put32(local, 0x04034b50);
    put16(local, zip64 ? 45 : 20);
    put16(local, e.flags);
    put16(local, b.method);
    put16(local, 0);
    put16(local, 0x21);
    put32(local, b.crc);
    put32(local, field32(b.compressed));
    put32(local, field32(b.size));
    put16(local, static_cast<uint32_t>(e.name.size()));
    // A damaged header claims 0xfff0 extra bytes. The ZIP64 extra field takes 4 header bytes plus
    // 16 bytes of sizes.
    put16(local, e.damaged_local_header ? 0xfff0 : (zip64 ? 20 : 0));
    local += e.name;
    if (zip64) {
      put16(local, 1);
      put16(local, 16);
      put64(local, b.size);
      put64(local, b.compressed);
    }
    local += stored;
  }

  // Starts with one empty piece; an entry followed by zeros closes the current piece and opens the
  // next.
  Pieces pieces(1);
  uint64_t at = 0;  // the length of the local part so far
  for (size_t i = 0; i < entries.size(); ++i) {
    const RawEntry& e = entries[i];
    // A sharing entry points at the earlier entry's header and adds no bytes, so several central
    // records name one local entry.
    if (e.shares_data_of) {
      KV_CHECK(*e.shares_data_of < i);
      built[i].offset = built[*e.shares_data_of].offset;
    } else if (i > 0 && entries[i - 1].quotes_next) {
      // Inside the quoting entry's data, right after its header.
      built[i].offset = built[i - 1].offset + built[i - 1].block.size() -
                        built[i].block.size();
    } else {
      built[i].offset = at;
      pieces.back().first += built[i].block;
      at += built[i].block.size();
      if (built[i].zeros > 0) {
        pieces.back().second = built[i].zeros;
        at += built[i].zeros;
        pieces.emplace_back();
      }
    }
  }

  std::string central;
  for (size_t i = 0; i < entries.size(); ++i) {
    const RawEntry& e = entries[i];
    const Built& b = built[i];
    put32(central, 0x02014b50);
    // When a mode is given, the high byte of version-made-by is 3 (Unix), and the mode goes in the
    // high 16 bits of the external attributes.
    put16(central, (e.unix_mode != 0 ? (3 << 8) : 0) | (zip64 ? 45 : 20));
    put16(central, zip64 ? 45 : 20);
    put16(central, e.flags);
    put16(central, b.method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, b.crc);
    put32(central, field32(b.compressed));
    put32(central, field32(b.size));
    put16(central, static_cast<uint32_t>(e.name.size()));
    put16(central, zip64 ? 28 : 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, e.unix_mode << 16);
    put32(central, field32(b.offset));
    central += e.name;
    if (zip64) {
      put16(central, 1);
      put16(central, 24);
      put64(central, b.size);
      put64(central, b.compressed);
      put64(central, b.offset);
    }
  }
  std::string& out = pieces.back().first;
  out += central;
  const uint64_t count = entries.size();
  if (zip64) {
    // The ZIP64 end record starts right after the central directory; the locator records that
    // offset and a total of one disk.
    const uint64_t record_at = at + central.size();
    put32(out, 0x06064b50);
    put64(out, 44);  // the record's size after this field
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, central.size());
    put64(out, at);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, record_at);
    put32(out, 1);
  }
  KV_CHECK(form != RawZipForm::kPlain || count <= 0xffff);
  // In ZIP64 the plain counts read 0xffff. A non-ZIP64 form other than kPlain keeps only the low
  // 16 bits, so 65,600 entries record 64.
  const uint32_t count16 =
      zip64 ? 0xffff : static_cast<uint32_t>(count & 0xffff);
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, count16);
  put16(out, count16);
  put32(out, field32(central.size()));
  put32(out, field32(at));
  put16(out, static_cast<uint32_t>(comment.size()));
  out += comment;
  return pieces;
}

}  // namespace

std::string raw_zip(const std::vector<RawEntry>& entries,
                    std::string_view comment, RawZipForm form) {
  std::string out;
  for (const auto& [bytes, zeros] : zip_pieces(entries, comment, form)) {
    out += bytes;
    out.append(zeros, '\0');
  }
  return out;
}

void write_raw_zip(const std::filesystem::path& path,
                   const std::vector<RawEntry>& entries,
                   std::string_view comment, RawZipForm form) {
  // Truncating first means a shorter archive never keeps an old tail. The final piece has no
  // zeros, so the file always ends in written bytes and not in a hole.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& [bytes, zeros] : zip_pieces(entries, comment, form)) {
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Seeking past the end and writing on leaves a hole.
    out.seekp(static_cast<std::streamoff>(zeros), std::ios::cur);
  }
  KV_CHECK(out.good());
}

std::vector<RawEntry> overlap_bomb(std::string pack_json, int records,
                                   uint64_t size) {
  // recorded_size is 32-bit, hence the upper bound, and size 0 would leave no first literal to
  // repeat.
  KV_CHECK(size > 0 && size <= 0xffffffff);
  const std::string stream = deflate_run("x", size - 1);
  const uint32_t crc = crc32_of(std::string(size, 'x'));
  std::vector<RawEntry> out = {{"pack.json", std::move(pack_json)},
                               {"presets/", ""}};
  for (int i = 0; i < records; ++i) {
    // The names start at presets/10.json. Every record after the first points at the first
    // record's local entry, index 2 after pack.json and presets/, so one stream is claimed by all
    // the records.
    RawEntry e{"presets/" + std::to_string(10 + i) + ".json", "", 8};
    e.compressed = stream;
    e.crc = crc;
    e.recorded_size = static_cast<uint32_t>(size);
    if (i > 0) e.shares_data_of = 2;
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<ZipItem> minimal_pack(std::string pack_json) {
  return {{"pack.json", std::move(pack_json)},
          {"presets/", ""},
          {"presets/a.json", "{}"}};
}

}  // namespace kv::testing
