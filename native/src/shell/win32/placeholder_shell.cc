// Placeholder for the Windows window shell until the real one is in: the
// registrations are kept, and building the application fails with a clear
// message, so the program starts and ends with that line.
#include "shell/shell.h"

namespace kv {
namespace {

class PlaceholderShell final : public Shell {
 public:
  void add_single_instance(SecondInstanceHandler) override {}
  void add_dialogs() override {}
  void set_command_handler(CommandHandler) override {}
  void set_setup_hook(SetupHook) override {}
  void set_window_event_handler(WindowEventHandler) override {}
  Result<void> build(AppContext) override {
    return Fail("the window of the Windows build is not available yet");
  }
  Result<void> run() override {
    return Fail("the window of the Windows build is not available yet");
  }
};

}  // namespace

std::unique_ptr<Shell> make_shell(std::vector<std::string>) {
  return std::make_unique<PlaceholderShell>();
}

}  // namespace kv
