/*
 * Runs on_second_instance with a completion callback that fulfils a promise, then waits up to 20
 * seconds on its future. The promise is shared with the callback, so it stays alive even if the
 * wait gives up first.
 */
#include "testing/hand_over.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "bridge/second_instance.h"

namespace kv::testing {

void hand_over(const std::shared_ptr<RecordingApp>& app,
               const std::vector<std::string>& arguments,
               const std::string& working_folder) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  on_second_instance(app, arguments, working_folder,
                     [done] { done->set_value(); });
  EXPECT_EQ(finished.wait_for(std::chrono::seconds(20)),
            std::future_status::ready)
      << "the hand-over was never looked at";
}

}  // namespace kv::testing
