// The account record that the After Effects panel keeps in
// <data_dir>/license: license.json and machine.id. Only ever read here.
#ifndef KESTROVA_STORE_LICENSE_FILE_H_
#define KESTROVA_STORE_LICENSE_FILE_H_

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_value.h"

namespace kv {

// <data_dir>/license.
std::filesystem::path license_dir();

// The largest license.json and machine.id that are read. The panel writes a
// few hundred bytes; anything near these is not its record.
inline constexpr size_t kMaxLicenseFileBytes = 1 << 20;
inline constexpr size_t kMaxMachineIdBytes = 64 << 10;

// license.json parsed as exactly one JSON value (any kind), after removing
// every leading U+FEFF; white space may follow the value. nullopt when the
// file is missing or unreadable, is not a regular file (a FIFO or a device
// is never read or waited for), holds more than kMaxLicenseFileBytes, is
// not UTF-8, or is not one JSON value. Nothing is validated and nothing is
// cached.
std::optional<JsonValue> read_license_file();

// The record's licence key: its top-level string member "key", trimmed of
// Unicode White_Space, when that is not empty. nullopt (signed out) for a
// missing key, a key that is not a string, or a key of white space only.
std::optional<std::string> license_key(const JsonValue& record);

// machine.id as UTF-8 text trimmed of White_Space; "" when the file is
// missing, unreadable, not a regular file, larger than kMaxMachineIdBytes
// or not UTF-8. A byte-order mark is kept.
std::string read_machine_id();

// The key as the page may show it: split at every "-"; with one or two
// parts "****"; with three or more, the first, second and last parts kept
// and every other part replaced by as many "*" as it has bytes.
std::string mask_key(std::string_view trimmed_key);

// The last member of `object` named exactly `key`, or nullptr (also when
// `object` is not an object). The last one wins, as in the panel's own
// JSON reading.
const JsonValue* last_member(const JsonValue& object, std::string_view key);

}  // namespace kv

#endif  // KESTROVA_STORE_LICENSE_FILE_H_
