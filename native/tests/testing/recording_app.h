// An AppHandle for tests: records every event and answers dialogs with
// preset values.
#ifndef KESTROVA_TESTING_RECORDING_APP_H_
#define KESTROVA_TESTING_RECORDING_APP_H_

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/app_handle.h"

namespace kv::testing {

struct RecordedEvent {
  std::string name;
  std::string payload;
  bool operator==(const RecordedEvent&) const = default;
};

class RecordingApp : public AppHandle {
 public:
  Result<void> emit(std::string_view name, std::string payload_json) override;
  std::optional<std::vector<std::filesystem::path>> show_open_dialog(
      const OpenDialogSpec& spec) override;
  MessageAnswer show_message_dialog(const MessageDialogSpec& spec) override;
  void show_main_window() override;
  std::optional<std::filesystem::path> resource_dir() override;

  // A copy of what was emitted so far, in order.
  std::vector<RecordedEvent> events() const;
  // Only the events named `name`.
  std::vector<std::string> payloads(std::string_view name) const;

  // Settings for the fakes.
  bool fail_emits = false;
  std::optional<std::vector<std::filesystem::path>> dialog_paths;
  MessageAnswer message_answer = MessageAnswer::kCancel;
  std::optional<std::filesystem::path> resources;

  // What the fakes were asked.
  std::vector<OpenDialogSpec> open_dialogs;
  std::vector<MessageDialogSpec> message_dialogs;
  int show_main_calls = 0;

 private:
  mutable std::mutex mu_;
  std::vector<RecordedEvent> events_;
};

}  // namespace kv::testing

#endif  // KESTROVA_TESTING_RECORDING_APP_H_
