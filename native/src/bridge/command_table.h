// The page's commands: names, argument decoding, dispatch and answers.
#ifndef KESTROVA_BRIDGE_COMMAND_TABLE_H_
#define KESTROVA_BRIDGE_COMMAND_TABLE_H_

#include <memory>
#include <string>

#include "bridge/app_handle.h"
#include "bridge/startup_files.h"
#include "core/json_value.h"

namespace kv {

// Answers one call exactly once, from any thread.
class Responder {
 public:
  virtual ~Responder() = default;
  // `json` is the whole answer as one JSON text.
  virtual void resolve(std::string json) = 0;
  // `json` is the rejection value, always a JSON string here.
  virtual void reject(std::string json) = 0;
};

// One command call of the page, as the shell delivers it.
struct CommandCall {
  std::string name;
  JsonValue args;  // an object; commands without arguments ignore it
  std::unique_ptr<Responder> responder;
};

// What the handler needs from the running program.
struct CommandContext {
  AppPtr app;
  std::shared_ptr<StartupFiles> startup_files;
};

// Dispatches `call` by its exact name. Returns false, without answering,
// for a name that is not one of the fifteen commands (the shell then
// rejects with "Command {} not found"). Otherwise takes the call and
// answers it: the three quick commands at once on this thread, the others
// from a blocking-pool thread when their body ends. Call on the UI thread.
bool invoke_handler(const CommandContext& ctx, CommandCall& call);

// "Command {} not found" as the JSON string the shell rejects with.
std::string command_not_found(const std::string& name);

}  // namespace kv

#endif  // KESTROVA_BRIDGE_COMMAND_TABLE_H_
