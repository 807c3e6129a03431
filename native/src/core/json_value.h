// A parsed JSON document held in memory.
#ifndef KESTROVA_CORE_JSON_VALUE_H_
#define KESTROVA_CORE_JSON_VALUE_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

enum class JsonKind { kNull, kBool, kNumber, kString, kArray, kObject };

// One JSON value. Numbers keep their source text so that no precision is
// lost and typed decoding can tell 12 from 12.0. Objects keep their members
// in source order, duplicates included, so that decoders can reject them.
class JsonValue {
 public:
  using Member = std::pair<std::string, JsonValue>;

  JsonValue() = default;  // null
  static JsonValue null() { return JsonValue(); }
  static JsonValue boolean(bool b);
  static JsonValue number(std::string source_text);
  static JsonValue string(std::string text);
  static JsonValue array(std::vector<JsonValue> items = {});
  static JsonValue object(std::vector<Member> members = {});

  JsonKind kind() const { return kind_; }
  bool is_null() const { return kind_ == JsonKind::kNull; }
  bool is_bool() const { return kind_ == JsonKind::kBool; }
  bool is_number() const { return kind_ == JsonKind::kNumber; }
  bool is_string() const { return kind_ == JsonKind::kString; }
  bool is_array() const { return kind_ == JsonKind::kArray; }
  bool is_object() const { return kind_ == JsonKind::kObject; }

  // Valid only for the matching kind (a fault otherwise).
  bool as_bool() const;
  // The number's source text, for example "-1", "12.0", "1e3".
  const std::string& number_text() const;
  const std::string& as_string() const;
  const std::vector<JsonValue>& items() const;
  const std::vector<Member>& members() const;
  std::vector<JsonValue>& mutable_items();
  std::vector<Member>& mutable_members();

  // The first member named exactly `key`, or nullptr (also when this is not
  // an object).
  const JsonValue* find(std::string_view key) const;

 private:
  JsonKind kind_ = JsonKind::kNull;
  bool bool_ = false;
  std::string text_;  // string value or number source text
  std::vector<JsonValue> items_;
  std::vector<Member> members_;
};

}  // namespace kv

#endif  // KESTROVA_CORE_JSON_VALUE_H_
