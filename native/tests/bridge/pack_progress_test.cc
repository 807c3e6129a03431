#include "bridge/pack_progress.h"

#include <gtest/gtest.h>

#include "testing/recording_app.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// A clock that tests move by hand.
struct ManualClock {
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
};

struct Step {
  std::chrono::nanoseconds advance;  // before the report
  uint64_t done, total;
  bool sent;
};

void run_steps(const std::vector<Step>& steps) {
  auto app = std::make_shared<testing::RecordingApp>();
  auto clock = std::make_shared<ManualClock>();
  PackProgress p(app, "k\"1\\", ProgressPhase::kInstall,
                 [clock] { return clock->now; });
  size_t expected = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    clock->now += s.advance;
    p.report(s.done, s.total);
    if (s.sent) ++expected;
    auto sent = app->payloads("pack-progress");
    ASSERT_EQ(sent.size(), expected) << "step " << i;
    if (s.sent)
      EXPECT_EQ(sent.back(),
                "{\"key\":\"k\\\"1\\\\\",\"phase\":\"install\","
                "\"done\":" +
                    std::to_string(s.done) +
                    ",\"total\":" + std::to_string(s.total) + "}");
  }
}

TEST(PackProgress, ZeroOfZeroGoesOutAtOnceButOnlyOnce) {
  run_steps({{0ns, 0, 0, true}, {0ns, 0, 0, false}, {1s, 0, 0, false}});
}

TEST(PackProgress, ThrottlesAndSkipsRepeats) {
  run_steps({
      {10ms, 10, 100, false},   // within 50 ms of the making
      {50ms, 20, 100, true},    // 60 ms after the making
      {200ms, 20, 100, false},  // repeat
      {1ms, 100, 100, true},    // the end goes out at once
      {0ms, 100, 100, false},   // and never twice
  });
}

TEST(PackProgress, CountsWholeMillisecondsTruncated) {
  run_steps({
      {49'900us, 1, 100, false},
      {100us, 1, 100, true},  // 50.0 ms after the making
      {49'999'999ns, 2, 100, false},
      {1ns, 2, 100, true},
      // done above total is throttled like any count that isn't the end.
      {10ms, 200, 100, false},
      {40ms, 200, 100, true},
  });
}

TEST(PackProgress, DownloadPhaseAndFailedEmitsAreHarmless) {
  auto app = std::make_shared<testing::RecordingApp>();
  PackProgress p(app, "store:a", ProgressPhase::kDownload);
  p.report(5, 5);
  EXPECT_EQ(app->payloads("pack-progress"),
            std::vector<std::string>{
                R"({"key":"store:a","phase":"download","done":5,"total":5})"});
  app->fail_emits = true;
  p.report(6, 6);  // dropped silently
  EXPECT_EQ(app->payloads("pack-progress").size(), 1u);
}

}  // namespace
}  // namespace kv
