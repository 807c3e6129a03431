#include "packs/zip_archive.h"

#include <errno.h>
#include <stdio.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <utility>

#include "core/fault.h"
#include "core/os_error.h"
#include "core/path_text.h"
#include "core/stdio_file.h"
#include "packs/pack_file_stream.h"
#include "packs/zip_layout.h"

namespace kv {
namespace {

// Pack files are read with many short reads of local headers that lie close
// together; a larger stdio buffer turns most of them into no system call.
constexpr size_t kFileBuffer = 64 * 1024;

// libzip's error as the texts this program shows. `method` tells a deflate
// stream that stopped short (its check fails although no byte was wrong).
std::string zip_error_text(zip_error_t* error) {
  const int code = zip_error_code_zip(error);
  const int sys = zip_error_code_system(error);
  switch (code) {
    case ZIP_ER_CRC:
      return "Invalid checksum";
    case ZIP_ER_COMPRESSED_DATA:
      return "corrupt deflate stream";
    case ZIP_ER_ZLIB:
      if (sys == Z_BUF_ERROR) return "incomplete deflate stream";
      if (sys == Z_MEM_ERROR) return "out of memory";
      return "corrupt deflate stream";
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL:
    case ZIP_ER_OPEN:
      return "i/o error: " + (sys != 0
                                  ? os_error_text(sys)
                                  : std::string(zip_error_strerror(error)));
    case ZIP_ER_EOF:
      return "i/o error: unexpected end of file";
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_ENCRNOTSUPP:
      return "unsupported Zip archive: Password required to decrypt file";
    case ZIP_ER_COMPNOTSUPP:
      return "unsupported Zip archive: Compression method not supported";
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
      return std::string("invalid Zip archive: ") + zip_error_strerror(error);
    default:
      return zip_error_strerror(error);
  }
}

ZipArchive::OpenError layout_error(const ZipLayoutFault& fault,
                                   const std::vector<ZipEntry>& entries) {
  using OpenError = ZipArchive::OpenError;
  auto about_entry = [&](const char* text) {
    return OpenError{OpenError::kDamaged, text, entries[fault.entry].name};
  };
  switch (fault.kind) {
    case ZipLayoutFault::kOverlapsEntry:
      return about_entry("its data overlaps another entry's");
    case ZipLayoutFault::kOverlapsDirectory:
      return about_entry("its data overlaps the archive's directory");
    case ZipLayoutFault::kLocalHeader:
      return about_entry("its local header is damaged");
    case ZipLayoutFault::kDirectory:
      return OpenError{OpenError::kDamaged, "its directory is inconsistent"};
    case ZipLayoutFault::kRead:
      break;
  }
  return OpenError{OpenError::kDamaged, "i/o error: " + fault.text};
}

}  // namespace

bool ZipEntry::is_directory() const {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

ZipEntryReader::ZipEntryReader(zip_file* file, const ZipEntry& entry)
    : file_(file), method_(entry.method), recorded_size_(entry.size) {}

ZipEntryReader::ZipEntryReader(ZipEntryReader&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      method_(other.method_),
      recorded_size_(other.recorded_size_),
      produced_(other.produced_) {}

ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&& other) noexcept {
  if (this != &other) {
    if (file_ != nullptr) zip_fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
    method_ = other.method_;
    recorded_size_ = other.recorded_size_;
    produced_ = other.produced_;
  }
  return *this;
}

ZipEntryReader::~ZipEntryReader() {
  if (file_ != nullptr) zip_fclose(file_);
}

Result<size_t> ZipEntryReader::read(std::span<char> buffer) {
  KV_CHECK(file_ != nullptr);
  // libzip passes on all that the data inflates to and compares sizes only
  // at its end, after a CRC-32 that can be made to match: so no read asks
  // for more than the recorded size leaves, and once it is reached one
  // byte more tells whether the data ends there (where libzip checks the
  // CRC-32). That byte is never handed on.
  const uint64_t left = recorded_size_ - produced_;
  char probe;
  const std::span<char> into =
      left == 0 ? std::span<char>(&probe, 1)
                : buffer.first(static_cast<size_t>(
                      std::min<uint64_t>(buffer.size(), left)));
  const zip_int64_t n = zip_fread(file_, into.data(), into.size());
  if (n > 0 && left == 0) return Fail("entry is larger than its recorded size");
  if (n >= 0) {
    produced_ += static_cast<uint64_t>(n);
    return static_cast<size_t>(n);
  }
  zip_error_t* error = zip_file_get_error(file_);
  // When the compressed data runs out before the deflate stream ends, the
  // reader sees it only as a checksum that does not match; the recorded
  // size tells the two apart.
  if (zip_error_code_zip(error) == ZIP_ER_CRC && method_ == ZIP_CM_DEFLATE &&
      produced_ < recorded_size_) {
    return Fail("incomplete deflate stream");
  }
  return Fail(zip_error_text(error));
}

ZipArchive::ZipArchive(zip* archive, std::vector<ZipEntry> entries)
    : archive_(archive), entries_(std::move(entries)) {}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)),
      entries_(std::move(other.entries_)) {}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
  if (this != &other) {
    if (archive_ != nullptr) zip_discard(archive_);
    archive_ = std::exchange(other.archive_, nullptr);
    entries_ = std::move(other.entries_);
  }
  return *this;
}

ZipArchive::~ZipArchive() {
  if (archive_ != nullptr) zip_discard(archive_);
}

tl::expected<ZipArchive, ZipArchive::OpenError> ZipArchive::open(
    const std::string& path) {
  auto opened = open_pack_stream(path_from_utf8(path));
  if (!opened) return tl::unexpected(std::move(opened).error());
  FILE* file = opened->release();
  setvbuf(file, nullptr, _IOFBF, kFileBuffer);
  zip_error_t error;
  zip_error_init(&error);
  // From here on the source owns the file.
  zip_source_t* source = zip_source_filep_create(file, 0, -1, &error);
  if (source == nullptr) {
    fclose(file);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return tl::unexpected(OpenError{OpenError::kArchive, text});
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return tl::unexpected(OpenError{OpenError::kArchive, text});
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(archive, 0);
  std::vector<ZipEntry> entries;
  entries.reserve(count > 0 ? static_cast<size_t>(count) : 0);
  std::vector<uint64_t> compressed_sizes;
  compressed_sizes.reserve(entries.capacity());
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    ZipEntry entry;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_STRICT,
                       &st) == 0) {
      if ((st.valid & ZIP_STAT_NAME) && st.name != nullptr)
        entry.name = st.name;
      if (st.valid & ZIP_STAT_SIZE) entry.size = st.size;
      if (st.valid & ZIP_STAT_COMP_METHOD) entry.method = st.comp_method;
      if (st.valid & ZIP_STAT_ENCRYPTION_METHOD)
        entry.encrypted = st.encryption_method != ZIP_EM_NONE;
    }
    compressed_sizes.push_back((st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size
                                                               : 0);
    entries.push_back(std::move(entry));
  }
  // libzip owns the file now, but reads it only when asked, always after a
  // seek of its own; the check puts the position back all the same.
  if (auto layout = check_zip_layout(file, compressed_sizes); !layout) {
    OpenError damaged = layout_error(layout.error(), entries);
    zip_discard(archive);
    return tl::unexpected(std::move(damaged));
  }
  return ZipArchive(archive, std::move(entries));
}

bool ZipArchive::can_open(uint64_t index) const {
  KV_CHECK(index < entries_.size());
  const ZipEntry& entry = entries_[index];
  // libzip may read more methods (bzip2, xz); packs use only these two.
  return !entry.encrypted &&
         (entry.method == ZIP_CM_STORE || entry.method == ZIP_CM_DEFLATE);
}

Result<ZipEntryReader> ZipArchive::open_entry(uint64_t index) const {
  KV_CHECK(index < entries_.size());
  const ZipEntry& entry = entries_[index];
  if (entry.encrypted) {
    return Fail("unsupported Zip archive: Password required to decrypt file");
  }
  if (!can_open(index)) {
    return Fail("unsupported Zip archive: Compression method not supported");
  }
  zip_file_t* file = zip_fopen_index(archive_, index, 0);
  if (file == nullptr) {
    std::string text = zip_error_text(zip_get_error(archive_));
    zip_error_clear(archive_);
    return Fail(std::move(text));
  }
  return ZipEntryReader(file, entry);
}

}  // namespace kv
