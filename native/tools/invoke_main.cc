// kestrova-invoke: runs one command of the page through the program's own
// command table, without a window, for scripts, debugging and black-box
// tests.
//
//   kestrova-invoke [--payload DIR] [--argv ARG]... NAME [ARGS-JSON]
//
// Every event is printed as it is emitted ("event NAME PAYLOAD-JSON"); the
// last line is the answer: "resolve JSON" (exit 0) or "reject JSON-STRING"
// (exit 1). A usage error exits with 2. With no user present, pick_packs
// answers [] and confirm answers false.
#include <stdio.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/command_table.h"
#include "bridge/folders.h"
#include "bridge/startup_files.h"
#include "core/command_line.h"
#include "core/json_reader.h"
#include "core/path_text.h"
#include "core/stdio_file.h"
#include "core/time_zone.h"
#include "packs/staging_recovery.h"

namespace kv {
namespace {

std::mutex out_mu;

void print_line(const std::string& line) {
  std::lock_guard lock(out_mu);
  fwrite(line.data(), 1, line.size(), stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

class ConsoleApp final : public AppHandle {
 public:
  Result<void> emit(std::string_view name, std::string payload) override {
    print_line("event " + std::string(name) + " " + payload);
    return {};
  }
  std::optional<std::vector<std::filesystem::path>> show_open_dialog(
      const OpenDialogSpec&) override {
    return std::nullopt;
  }
  MessageAnswer show_message_dialog(const MessageDialogSpec&) override {
    return MessageAnswer::kClosed;
  }
  void show_main_window() override {}
  std::optional<std::filesystem::path> resource_dir() override {
    return executable_dir();
  }
};

// Waits for the one answer of the call.
class WaitingResponder final : public Responder {
 public:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<std::string> line;
    int code = 0;
  };
  explicit WaitingResponder(std::shared_ptr<State> s) : s_(std::move(s)) {}
  void resolve(std::string json) override { finish("resolve " + json, 0); }
  void reject(std::string json) override { finish("reject " + json, 1); }

 private:
  void finish(std::string line, int code) {
    std::lock_guard lock(s_->mu);
    s_->line = std::move(line);
    s_->code = code;
    s_->cv.notify_all();
  }
  std::shared_ptr<State> s_;
};

int usage() {
  fputs(
      "usage: kestrova-invoke [--payload DIR] [--argv ARG]... NAME "
      "[ARGS-JSON]\n",
      stderr);
  return 2;
}

int run(const std::vector<std::string>& argv) {
  fix_local_time_zone();
  const int argc = static_cast<int>(argv.size());
  std::optional<std::string> payload;
  std::vector<std::string> start_args = {argv[0]};
  std::vector<std::string> positional;
  // Options may stand before or after the command name.
  for (int i = 1; i < argc; ++i) {
    const std::string& a = argv[i];
    if (a == "--payload" && i + 1 < argc) {
      payload = argv[++i];
    } else if (a == "--argv" && i + 1 < argc) {
      start_args.push_back(argv[++i]);
    } else if (a.starts_with("--")) {
      return usage();
    } else {
      positional.push_back(a);
    }
  }
  if (positional.empty() || positional.size() > 2) return usage();
  std::string name = positional[0];
  JsonValue args = JsonValue::object();
  if (positional.size() == 2) {
    Result<JsonValue> parsed = parse_json(positional[1]);
    if (!parsed || !parsed->is_object()) {
      fprintf(stderr, "kestrova-invoke: ARGS-JSON must be a JSON object%s%s\n",
              parsed ? "" : ": ", parsed ? "" : parsed.error().c_str());
      return 2;
    }
    args = std::move(*parsed);
  }

  // As the program does at start-up.
  recover_staging();

  auto app = std::make_shared<ConsoleApp>();
  if (payload)
    store_payload_dir(path_from_utf8(*payload));
  else
    (void)setup_payload_dir(*app);

  CommandContext ctx{app,
                     std::make_shared<StartupFiles>(pack_args(start_args))};
  auto state = std::make_shared<WaitingResponder::State>();
  CommandCall call{name, std::move(args),
                   std::make_unique<WaitingResponder>(state)};
  if (!invoke_handler(ctx, call)) {
    print_line("reject " + command_not_found(name));
    return 1;
  }
  std::unique_lock lock(state->mu);
  state->cv.wait(lock, [&] { return state->line.has_value(); });
  print_line(*state->line);
  return state->code;
}

}  // namespace
}  // namespace kv

int main(int argc, char** argv) {
  kv::use_binary_standard_streams();
  return kv::run(kv::command_line_arguments(argc, argv));
}
