// kv-win-instance-probe: runs the program's single-instance step, without
// a window of its own, for the tests.
//
// Prints its role ("running", "handed-over", "separate") as the first line.
// While running it prints "handover <JSON array: folder, arguments…>" for
// each hand-over received and ends when its standard input closes. The
// identifier is KV_PROBE_ID (default "com.kestrova.manager"), the bound
// KV_PROBE_TIMEOUT_MS (default 10000).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/command_line.h"
#include "core/json_writer.h"
#include "shell/win32/handover.h"
#include "shell/win32/single_instance.h"

namespace {

void say(const std::string& line) {
  std::string l = line + "\n";
  std::fwrite(l.data(), 1, l.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int wmain() {
  const char* id = std::getenv("KV_PROBE_ID");
  const char* timeout = std::getenv("KV_PROBE_TIMEOUT_MS");
  UINT bound =
      timeout ? static_cast<UINT>(std::atoi(timeout)) : kv::kHandoverTimeoutMs;
  kv::Result<kv::InstanceCheck> check = kv::check_single_instance(
      kv::instance_names(id ? id : "com.kestrova.manager"),
      kv::handover_text(kv::current_folder(),
                        kv::command_line_arguments(0, nullptr)),
      bound, [](kv::Handover h) {
        kv::JsonWriter w;
        w.begin_array();
        w.string(h.working_folder);
        for (const std::string& a : h.arguments) w.string(a);
        w.end_array();
        say("handover " + w.take());
      });
  if (!check) {
    say("error " + check.error());
    return 2;
  }
  switch (check->role) {
    case kv::InstanceRole::kHandedOver:
      say("handed-over");
      return 0;
    case kv::InstanceRole::kSeparate:
      say("separate");
      return 0;
    case kv::InstanceRole::kRunning:
      break;
  }
  say("running");
  DWORD ui = GetCurrentThreadId();
  std::thread([ui] {
    char buf[256];
    while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
    }
    PostThreadMessageW(ui, WM_QUIT, 0, 0);
  }).detach();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  check->guard.reset();
  say("ended");
  return 0;
}
