// kv-single-instance-probe: the program's single-instance step on its own,
// for tests with two real processes and no display.
//
// Environment: KV_PROBE_FOLDER (where the lock and socket live),
// KV_PROBE_TIMEOUT_MS (the hand-over bound; default 10000),
// KV_PROBE_ACK_DELAY_MS (how long a running probe takes over each
// hand-over before it prints and acknowledges it, as the window's own
// thread would; default 0) and KV_PROBE_REFUSE=1 (a running probe that
// answers no hand-over, as a closing window does). The arguments are what
// a start hands over.
//
// Prints "running", "handed-over" or "separate". A running probe then
// prints one line per hand-over received until its standard input ends:
// "handover JSON-ARRAY" (the working folder first, then the arguments)
// when it acknowledged it, "refused JSON-ARRAY" when it let it go
// unanswered, "abandoned JSON-ARRAY" when the later start had stopped
// waiting by the end of the delay. A probe that handed over exits with 0
// at once.
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/events.h"
#include "shell/gtk/single_instance.h"

namespace {

std::mutex out_mu;

void print_line(const std::string& line) {
  std::lock_guard lock(out_mu);
  fwrite(line.data(), 1, line.size(), stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const char* folder = std::getenv("KV_PROBE_FOLDER");
  const char* timeout = std::getenv("KV_PROBE_TIMEOUT_MS");
  const char* delay = std::getenv("KV_PROBE_ACK_DELAY_MS");
  const std::chrono::milliseconds ack_delay(delay ? std::atoi(delay) : 0);
  const char* refuse_env = std::getenv("KV_PROBE_REFUSE");
  const bool refuse = refuse_env && std::string(refuse_env) == "1";
  if (!folder) {
    fputs("KV_PROBE_FOLDER is not set\n", stderr);
    return 2;
  }
  std::vector<std::string> args(argv, argv + argc);
  char cwd[4096];
  std::string text =
      kv::handover_text(getcwd(cwd, sizeof cwd) ? cwd : "", args);
  kv::SingleInstanceOptions options{
      "com.kestrova.manager", folder,
      std::chrono::milliseconds(timeout ? std::atoi(timeout) : 10'000)};
  auto check = kv::check_single_instance(
      options, text,
      [ack_delay, refuse](kv::Handover h, kv::HandoverReply reply) {
        std::vector<std::string> pieces = {std::move(h.working_folder)};
        pieces.insert(pieces.end(),
                      std::make_move_iterator(h.arguments.begin()),
                      std::make_move_iterator(h.arguments.end()));
        std::string json = kv::json_string_array(pieces);
        if (refuse) {
          print_line("refused " + json);
          return;
        }
        // Elsewhere, as the window's thread acts on it, and only then
        // acknowledged.
        std::thread([ack_delay, json, reply] {
          std::this_thread::sleep_for(ack_delay);
          if (!reply.awaited()) {
            print_line("abandoned " + json);
            return;
          }
          print_line("handover " + json);
          reply.ack();
        }).detach();
      });
  if (!check) {
    fprintf(stderr, "%s\n", check.error().c_str());
    return 1;
  }
  switch (check->role) {
    case kv::InstanceRole::kHandedOver:
      print_line("handed-over");
      return 0;
    case kv::InstanceRole::kSeparate:
      print_line("separate");
      break;
    case kv::InstanceRole::kRunning:
      print_line("running");
      break;
  }
  char buf[256];
  while (fread(buf, 1, sizeof buf, stdin) > 0) {
  }
  return 0;
}
