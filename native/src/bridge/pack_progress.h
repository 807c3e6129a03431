// Throttled "pack-progress" events of one pack operation.
#ifndef KESTROVA_BRIDGE_PACK_PROGRESS_H_
#define KESTROVA_BRIDGE_PACK_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "bridge/app_handle.h"

namespace kv {

enum class ProgressPhase { kInstall, kDownload };

// The reporter of one installation or download. report() sends
// {"key","phase","done","total"} unless done differs from total and fewer
// than 50 whole milliseconds passed since the last event (or since the
// reporter was made), or done equals the last sent count. Used from one
// thread at a time; sends nothing on its own or when dropped.
class PackProgress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `clock` is injectable so tests can step time without sleeping.
  PackProgress(AppPtr app, std::string key, ProgressPhase phase,
               Clock clock = &std::chrono::steady_clock::now);

  void report(uint64_t done, uint64_t total);

  const std::string& key() const { return key_; }

 private:
  AppPtr app_;
  std::string key_;
  ProgressPhase phase_;
  Clock clock_;
  std::chrono::steady_clock::time_point last_emit_;
  uint64_t last_done_ = UINT64_MAX;
};

}  // namespace kv

#endif  // KESTROVA_BRIDGE_PACK_PROGRESS_H_
