/*
 * Builds the account summary from the license record. The user counts as signed in only when the
 * record yields a key. Name and email come from the "user" member when they are strings. The key
 * is shown only masked, and the serializer writes the four fields in a fixed order.
 */
#include "store/account_info.h"

#include "store/license_file.h"

namespace kv {

void serialize_account_info(const AccountInfo& info, JsonWriter& w) {
  w.begin_object();
  w.key("signedIn");
  w.boolean(info.signedIn);
  w.key("name");
  w.string(info.name);
  w.key("email");
  w.string(info.email);
  w.key("keyHint");
  w.string(info.keyHint);
  w.end_object();
}

AccountInfo account_info() {
  std::optional<JsonValue> record = read_license_file();
  // Without a record or a key, a default-constructed AccountInfo is returned.
  if (!record) return {};
  std::optional<std::string> key = license_key(*record);
  if (!key) return {};
  AccountInfo info;
  info.signedIn = true;
  if (const JsonValue* user = last_member(*record, "user")) {
    const JsonValue* name = last_member(*user, "name");
    if (name && name->is_string()) info.name = name->as_string();
    const JsonValue* email = last_member(*user, "email");
    if (email && email->is_string()) info.email = email->as_string();
  }
  info.keyHint = mask_key(*key);
  return info;
}

}  // namespace kv
