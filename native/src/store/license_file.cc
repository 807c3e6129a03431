/*
 * Reads the panel's license record from the license folder: the parsed license.json, the key
 * inside it, the machine id, and a masked key for display. Both files go through read_small_file
 * with a size cap, and each failure becomes nullopt or an empty string rather than an error.
 */
#include "store/license_file.h"

#include <vector>

#include "bridge/folders.h"
#include "core/json_reader.h"
#include "core/small_file.h"
#include "core/text.h"

namespace kv {
namespace {

// The UTF-8 bytes of U+FEFF; the loop below strips it repeatedly, so several leading marks all go.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::filesystem::path license_dir() { return data_dir() / "license"; }

std::optional<JsonValue> read_license_file() {
  Result<std::string> bytes =
      read_small_file(license_dir() / "license.json", kMaxLicenseFileBytes);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  std::string_view text(*bytes);
  while (text.starts_with(kByteOrderMark))
    text.remove_prefix(kByteOrderMark.size());
  Result<JsonValue> value = parse_json(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

const JsonValue* last_member(const JsonValue& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const JsonValue* found = nullptr;
  // found is overwritten on every match, so with duplicate names the last one wins.
  for (const auto& [name, value] : object.members())
    if (name == key) found = &value;
  return found;
}

std::optional<std::string> license_key(const JsonValue& record) {
  const JsonValue* key = last_member(record, "key");
  if (!key || !key->is_string()) return std::nullopt;
  std::string_view trimmed = trim_white_space(key->as_string());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string read_machine_id() {
  Result<std::string> bytes =
      read_small_file(license_dir() / "machine.id", kMaxMachineIdBytes);
  if (!bytes || !is_valid_utf8(*bytes)) return "";
  return std::string(trim_white_space(*bytes));
}

std::string mask_key(std::string_view trimmed_key) {
  std::vector<std::string_view> parts;
  // Empty parts count: "--" splits into three empty parts and masks to "--".
  for (size_t start = 0;;) {
    size_t dash = trimmed_key.find('-', start);
    if (dash == std::string_view::npos) {
      parts.push_back(trimmed_key.substr(start));
      break;
    }
    parts.push_back(trimmed_key.substr(start, dash - start));
    start = dash + 1;
  }
  // Example: "AB-CD" has two parts and gives "****"; "AB-CD-EF-GH" keeps parts 0, 1 and 3 and
  // gives "AB-CD-**-GH".
  if (parts.size() < 3) return "****";
  std::string hint;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) hint.push_back('-');
    bool shown = i < 2 || i + 1 == parts.size();
    if (shown)
      hint.append(parts[i]);
    else
      hint.append(parts[i].size(), '*');
  }
  return hint;
}

}  // namespace kv
