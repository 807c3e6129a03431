// The application handle: what command bodies and start-up hooks may ask
// of the window shell.
#ifndef KESTROVA_BRIDGE_APP_HANDLE_H_
#define KESTROVA_BRIDGE_APP_HANDLE_H_

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kv {

// Whether an open-file dialog lets the user pick one file or several.
enum class Selection { kSingle, kMultiple };

struct OpenDialogSpec {
  std::string title;
  std::string filter_name;              // the one file type's label
  std::vector<std::string> extensions;  // without dots: {"kvpack"}
  std::string default_extension;
  Selection selection = Selection::kMultiple;
};

struct MessageDialogSpec {
  std::string title;    // window caption
  std::string message;  // content text
  std::string ok_label;
  std::string cancel_label;
};

enum class MessageAnswer { kOk, kCancel, kClosed };

// Implemented by the window shell (and by recorders in tests). Every method
// may be called from any thread unless it says otherwise; the shell hands
// the work to its UI thread as needed.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends event `name` with `payload_json` (one compact JSON text) to
  // every listener of the page. Nothing is kept for later listeners. Fails
  // only when the shell can't deliver (for example while closing).
  virtual Result<void> emit(std::string_view name,
                            std::string payload_json) = 0;

  // Shows the open-file dialog from the UI thread and blocks the calling
  // worker thread until it closes: the chosen paths in the dialog's order,
  // or nullopt when cancelled. Never call from the UI thread.
  virtual std::optional<std::vector<std::filesystem::path>> show_open_dialog(
      const OpenDialogSpec& spec) = 0;

  // Shows a message dialog like show_open_dialog and answers which button
  // closed it. Never call from the UI thread.
  virtual MessageAnswer show_message_dialog(const MessageDialogSpec& spec) = 0;

  // Restores the window "main" if minimised, raises and focuses it; does
  // nothing when there is no such window. Failures are ignored.
  virtual void show_main_window() = 0;

  // The folder of the program's resources (the executable's folder), or
  // nullopt when it can't be had.
  virtual std::optional<std::filesystem::path> resource_dir() = 0;
};

using AppPtr = std::shared_ptr<AppHandle>;

}  // namespace kv

#endif  // KESTROVA_BRIDGE_APP_HANDLE_H_
