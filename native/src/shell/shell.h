// What the program needs of a window shell: one window with an embedded web
// view showing the page, the page's bridge, a single running instance,
// native dialogs and the window's drag-and-drop events. One implementation
// per platform (gtk/ on Linux); make_shell picks it at build time.
#ifndef KESTROVA_SHELL_SHELL_H_
#define KESTROVA_SHELL_SHELL_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/app_handle.h"
#include "bridge/command_table.h"
#include "bridge/events.h"
#include "context/context.h"
#include "core/result.h"

namespace kv {

// Called on the UI thread of the running instance for each later start;
// it hands anything that may wait on the disk to other threads, which keep
// `app`, and calls `done` (from any thread) once it has emitted what the
// later start brought.
using SecondInstanceHandler = std::function<void(
    const AppPtr& app, const std::vector<std::string>& arguments,
    const std::string& working_folder, std::function<void()> done)>;
// Called on the UI thread for each command call of the page, after the
// shell's own checks; false (call not taken) for an unknown name.
using CommandHandler =
    std::function<bool(const AppPtr& app, CommandCall& call)>;
// Called once on the UI thread after the windows are made and before the
// first command.
using SetupHook = std::function<Result<void>(AppHandle& app)>;
// Called on the UI thread for every event of every window.
using WindowEventHandler = std::function<void(
    AppHandle& app, std::string_view window_label, const WindowEvent& event)>;

class Shell {
 public:
  virtual ~Shell() = default;

  // Registration runs nothing yet. The two facilities start in this order
  // when the application is built.
  virtual void add_single_instance(SecondInstanceHandler handler) = 0;
  virtual void add_dialogs() = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;
  virtual void set_setup_hook(SetupHook hook) = 0;
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;

  // Builds the application from `context`: the shell's own facilities, then
  // the registered ones in order. A later start hands over to the running
  // instance here and ends the process with exit code 0. Fails with the
  // shell's message.
  virtual Result<void> build(AppContext context) = 0;

  // Runs the event loop: makes the configured windows, calls the set-up
  // hook, then serves events until the window closes. Fails with the
  // shell's message when a window can't be made.
  virtual Result<void> run() = 0;
};

// The platform's shell for a process started with `arguments` (argument 0
// included; UTF-8).
std::unique_ptr<Shell> make_shell(std::vector<std::string> arguments);

}  // namespace kv

#endif  // KESTROVA_SHELL_SHELL_H_
