// An application handle that drops every event and answers every dialog
// as closed: what a benchmark of a job's body needs of a window.
#ifndef KESTROVA_BENCH_PACKS_NULL_APP_H_
#define KESTROVA_BENCH_PACKS_NULL_APP_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/app_handle.h"

namespace kv::bench {

class NullApp final : public AppHandle {
 public:
  Result<void> emit(std::string_view, std::string) override { return {}; }
  std::optional<std::vector<std::filesystem::path>> show_open_dialog(
      const OpenDialogSpec&) override {
    return std::nullopt;
  }
  MessageAnswer show_message_dialog(const MessageDialogSpec&) override {
    return MessageAnswer::kClosed;
  }
  void show_main_window() override {}
  std::optional<std::filesystem::path> resource_dir() override {
    return std::nullopt;
  }
};

}  // namespace kv::bench

#endif  // KESTROVA_BENCH_PACKS_NULL_APP_H_
