// The messages that the page's bridge object sends to the shell.
#ifndef KESTROVA_SHELL_BRIDGE_MESSAGE_H_
#define KESTROVA_SHELL_BRIDGE_MESSAGE_H_

#include <string>
#include <string_view>

#include "core/json_value.h"
#include "core/result.h"

namespace kv {

enum class BridgeKind {
  kInvoke,     // one of the program's commands
  kOperation,  // one of the shell's own page operations, permission-checked
};

struct BridgeMessage {
  BridgeKind kind = BridgeKind::kInvoke;
  std::string name;
  JsonValue args;  // {} when the page gave none
};

// Reads {"kind":"invoke"|"op","name":text,"args":value}. Fails for any other
// shape; the page's own bridge never sends one.
Result<BridgeMessage> parse_bridge_message(std::string_view text);

// An answer as the bridge script reads it: "r" then the result's JSON text,
// or "j" then the rejection's JSON value.
std::string bridge_resolution(std::string_view json);
std::string bridge_rejection(std::string_view json);

}  // namespace kv

#endif  // KESTROVA_SHELL_BRIDGE_MESSAGE_H_
