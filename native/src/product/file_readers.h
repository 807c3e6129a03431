// The two ways the product installer reads the release's and the
// installation's files: the first line of a version file, and a digest.
#ifndef KESTROVA_PRODUCT_FILE_READERS_H_
#define KESTROVA_PRODUCT_FILE_READERS_H_

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "core/sha256.h"

namespace kv {

// The first line of the UTF-8 text file at `path`: leading byte-order
// marks removed, the line ended at LF (a CR before it dropped), Unicode
// White_Space trimmed at both ends. nullopt when the file is not a regular
// file (links followed), can't be read, is not valid UTF-8 as a whole, or
// the first line is empty after trimming (later lines never count).
std::optional<std::string> read_first_line(const std::filesystem::path& path);

// The SHA-256 digest of the regular file at `path` (links followed), read
// start to end through one 256 KiB buffer. nullopt when it is not a regular
// file, can't be opened, or any read fails (nothing is retried).
std::optional<Sha256Digest> file_sha256(const std::filesystem::path& path);

}  // namespace kv

#endif  // KESTROVA_PRODUCT_FILE_READERS_H_
