/*
 * Turns a page message into a BridgeMessage and frames replies. The message needs the string
 * fields "kind" and "name".
 */
#include "shell/bridge_message.h"

#include "core/json_reader.h"

namespace kv {

Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  KV_ASSIGN_OR_RETURN(JsonValue v, parse_json(text));
  const JsonValue* kind = v.find("kind");
  const JsonValue* name = v.find("name");
  if (!kind || !kind->is_string() || !name || !name->is_string())
    return Fail("Malformed bridge message");
  BridgeMessage m;
  // Only "invoke" and "op" are accepted kinds.
  if (kind->as_string() == "invoke")
    m.kind = BridgeKind::kInvoke;
  else if (kind->as_string() == "op")
    m.kind = BridgeKind::kOperation;
  else
    return Fail("Malformed bridge message");
  m.name = name->as_string();
  const JsonValue* args = v.find("args");
  // A missing "args" becomes an empty object.
  m.args = args ? *args : JsonValue::object();
  return m;
}

std::string bridge_resolution(std::string_view json) {
  // "r" marks a resolution, "j" a rejection.
  return "r" + std::string(json);
}

std::string bridge_rejection(std::string_view json) {
  return "j" + std::string(json);
}

}  // namespace kv
