#include "bridge/pack_progress.h"

#include "core/json_writer.h"

namespace kv {

PackProgress::PackProgress(AppPtr app, std::string key, ProgressPhase phase,
                           Clock clock)
    : app_(std::move(app)),
      key_(std::move(key)),
      phase_(phase),
      clock_(std::move(clock)),
      last_emit_(clock_()) {}

void PackProgress::report(uint64_t done, uint64_t total) {
  const auto now = clock_();
  if (done != total) {
    // Whole milliseconds, truncated; the steady clock never runs backwards,
    // and its 64-bit nanosecond count can't overflow in practice.
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - last_emit_);
    if (elapsed.count() < 50) return;
  }
  if (done == last_done_) return;
  last_emit_ = now;
  last_done_ = done;
  JsonWriter w;
  w.begin_object();
  w.key("key");
  w.string(key_);
  w.key("phase");
  w.string(phase_ == ProgressPhase::kInstall ? "install" : "download");
  w.key("done");
  w.number(done);
  w.key("total");
  w.number(total);
  w.end_object();
  (void)app_->emit("pack-progress", w.take());
}

}  // namespace kv
