/*
 * Implements AppHandle by recording each emitted event and each dialog request under one mutex,
 * and returning the preset answers held in its public fields. Tests set those fields before
 * handing the app over and read the recorded ones afterwards.
 */
#include "testing/recording_app.h"

namespace kv::testing {

Result<void> RecordingApp::emit(std::string_view name,
                                std::string payload_json) {
  std::lock_guard lock(mu_);
  // With fail_emits set, emit returns a failure and records nothing.
  if (fail_emits) return Fail("window is closing");
  events_.push_back({std::string(name), std::move(payload_json)});
  return {};
}

std::optional<std::vector<std::filesystem::path>>
RecordingApp::show_open_dialog(const OpenDialogSpec& spec) {
  std::lock_guard lock(mu_);
  open_dialogs.push_back(spec);
  // dialog_paths is returned as it stands, an empty optional included.
  return dialog_paths;
}

MessageAnswer RecordingApp::show_message_dialog(const MessageDialogSpec& spec) {
  std::lock_guard lock(mu_);
  message_dialogs.push_back(spec);
  return message_answer;
}

void RecordingApp::show_main_window() {
  std::lock_guard lock(mu_);
  ++show_main_calls;
}

std::optional<std::filesystem::path> RecordingApp::resource_dir() {
  // resources is read without taking the lock.
  return resources;
}

std::vector<RecordedEvent> RecordingApp::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

// Only the payloads are kept, in the order they were emitted.
std::vector<std::string> RecordingApp::payloads(std::string_view name) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e.payload);
  return out;
}

}  // namespace kv::testing
