/*
 * Each static factory sets kind_ and moves its payload into the one field that kind uses, leaving
 * the others empty. Accessors check kind_ with KV_CHECK before returning that field, so asking for
 * the wrong kind faults rather than yielding an empty value.
 */
#include "core/json_value.h"

#include "core/fault.h"

namespace kv {

JsonValue JsonValue::boolean(bool b) {
  JsonValue v;
  v.kind_ = JsonKind::kBool;
  v.bool_ = b;
  return v;
}

// The text is stored as given; nothing here checks that it is a valid JSON number.
JsonValue JsonValue::number(std::string source_text) {
  JsonValue v;
  v.kind_ = JsonKind::kNumber;
  v.text_ = std::move(source_text);
  return v;
}

JsonValue JsonValue::string(std::string text) {
  JsonValue v;
  v.kind_ = JsonKind::kString;
  v.text_ = std::move(text);
  return v;
}

JsonValue JsonValue::array(std::vector<JsonValue> items) {
  JsonValue v;
  v.kind_ = JsonKind::kArray;
  v.items_ = std::move(items);
  return v;
}

JsonValue JsonValue::object(std::vector<Member> members) {
  JsonValue v;
  v.kind_ = JsonKind::kObject;
  v.members_ = std::move(members);
  return v;
}

bool JsonValue::as_bool() const {
  KV_CHECK(kind_ == JsonKind::kBool);
  return bool_;
}

const std::string& JsonValue::number_text() const {
  KV_CHECK(kind_ == JsonKind::kNumber);
  return text_;
}

const std::string& JsonValue::as_string() const {
  KV_CHECK(kind_ == JsonKind::kString);
  return text_;
}

const std::vector<JsonValue>& JsonValue::items() const {
  KV_CHECK(kind_ == JsonKind::kArray);
  return items_;
}

const std::vector<JsonValue::Member>& JsonValue::members() const {
  KV_CHECK(kind_ == JsonKind::kObject);
  return members_;
}

// Only containers give mutable access, so callers may add items or members but never change the
// kind.
std::vector<JsonValue>& JsonValue::mutable_items() {
  KV_CHECK(kind_ == JsonKind::kArray);
  return items_;
}

std::vector<JsonValue::Member>& JsonValue::mutable_members() {
  KV_CHECK(kind_ == JsonKind::kObject);
  return members_;
}

// A linear scan in source order, so with duplicate keys the earliest wins; an empty object gives
// nullptr.
const JsonValue* JsonValue::find(std::string_view key) const {
  if (kind_ != JsonKind::kObject) return nullptr;
  for (const Member& m : members_) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

}  // namespace kv
