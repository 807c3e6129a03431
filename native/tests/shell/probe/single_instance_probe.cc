// kv-single-instance-probe: the program's single-instance step on its own,
// for tests with two real processes and no display.
//
// Environment: KV_PROBE_FOLDER (where the lock and socket live),
// KV_PROBE_TIMEOUT_MS (the hand-over bound; default 10000) and
// KV_PROBE_ACK_DELAY_MS (how long a running probe takes over each
// hand-over before it prints and acknowledges it, as the window's own
// thread would; default 0). The arguments are what a start hands over.
//
// Prints "running", "handed-over" or "separate". A running probe then
// prints one line per hand-over received ("handover JSON-ARRAY" with
// the working folder first, then the arguments) until its standard
// input ends. A probe that handed over exits with 0 at once.
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json_writer.h"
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
      options, text, [ack_delay](kv::Handover h, kv::HandoverAck ack) {
        std::vector<std::string> pieces = {h.working_folder};
        pieces.insert(pieces.end(), h.arguments.begin(), h.arguments.end());
        std::string json = "[";
        for (size_t i = 0; i < pieces.size(); ++i)
          json += (i ? "," : "") + kv::json_quote(pieces[i]);
        json += "]";
        // Elsewhere, as the window's thread acts on it, and only then
        // acknowledged.
        std::thread([ack_delay, json, ack] {
          std::this_thread::sleep_for(ack_delay);
          print_line("handover " + json);
          ack();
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
