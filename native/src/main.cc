// kestrova-manager: the program's entry. Reads the command line, registers
// the program's pieces with the window shell, builds the application
// context on a thread of its own, then runs the window until it closes.
#include <pthread.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/command_table.h"
#include "bridge/events.h"
#include "bridge/folders.h"
#include "bridge/second_instance.h"
#include "bridge/startup_files.h"
#include "context/context.h"
#include "context/embedded_page.h"
#include "core/command_line.h"
#include "core/fault.h"
#include "core/os_error.h"
#include "core/text.h"
#include "core/time_zone.h"
#include "packs/staging_recovery.h"
#include "shell/shell.h"

namespace kv {
namespace {

constexpr size_t kContextStackBytes = 8 * 1024 * 1024;

// Builds the context on a new thread with an 8 MiB stack and waits for it.
AppContext build_context_on_own_thread() {
  struct Job {
    AppContext context;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  if (rc == 0) {
    rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
          static_cast<Job*>(p)->context =
              build_context(embedded_page_files(), embedded_hash_sources());
          return nullptr;
        },
        &job);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0)
    fatal("unable to create thread with 8MiB stack: " + os_error_text(rc));
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

int run(int argc, char** argv) {
  fix_local_time_zone();
  // 1. The command line, as UTF-8 texts.
  std::vector<std::string> arguments;
  for (const std::string& a : command_line_arguments(argc, argv))
    arguments.push_back(utf8_lossy(a));

  // 2. Registrations, in this order; nothing runs yet.
  std::unique_ptr<Shell> shell = make_shell(arguments);
  shell->add_single_instance(on_second_instance);
  shell->add_dialogs();
  auto startup_files = std::make_shared<StartupFiles>(pack_args(arguments));
  shell->set_command_handler(
      [startup_files](const AppPtr& app, CommandCall& call) {
        CommandContext ctx{app, startup_files};
        return invoke_handler(ctx, call);
      });
  shell->set_setup_hook(setup_payload_dir);
  shell->set_window_event_handler(
      [](AppHandle& app, std::string_view, const WindowEvent& event) {
        on_drag_drop(app, event);
      });

  // 3. The application context, built on its own thread.
  AppContext context = build_context_on_own_thread();

  // 4. The application; a later start hands over and ends in here.
  if (Result<void> built = shell->build(std::move(context)); !built)
    fatal("error while running Kestrova Manager: " + built.error());

  // 5. What jobs on packs left behind when their process ended: moved-aside
  // copies go back, abandoned work folders go. Jobs of other processes
  // that still run keep theirs.
  recover_staging();

  // 6. The window, the set-up hook, then events until the window closes.
  if (Result<void> ran = shell->run(); !ran) fatal(ran.error());
  return 0;
}

}  // namespace
}  // namespace kv

int main(int argc, char** argv) { return kv::run(argc, argv); }
