/*
 * Feeds commands to invoke_handler with a responder that records each answer into state shared
 * with the recorder, so a test can make calls and then block until enough answers have arrived.
 * Answers may come from any thread; the shared mutex and condition variable order them. Because
 * the state is held by shared_ptr, a responder that answers late still has somewhere to write.
 */
#include "testing/call_recorder.h"

#include <gtest/gtest.h>

#include "core/fault.h"
#include "core/json_reader.h"

namespace kv::testing {
namespace {

class RecordingResponder final : public Responder {
 public:
  RecordingResponder(std::string label, std::function<void(CallAnswer)> done)
      : label_(std::move(label)), done_(std::move(done)) {}
  void resolve(std::string json) override { finish(true, std::move(json)); }
  void reject(std::string json) override { finish(false, std::move(json)); }

 private:
  void finish(bool resolved, std::string json) {
    // A responder answers once; a second resolve or reject fails the check.
    KV_CHECK(!answered_);
    answered_ = true;
    done_({label_, resolved, std::move(json)});
  }
  std::string label_;
  std::function<void(CallAnswer)> done_;
  bool answered_ = false;
};

}  // namespace

bool CallRecorder::call(const std::string& name, const std::string& args_json,
                        std::string label) {
  auto args = parse_json(args_json);
  KV_CHECK(args.has_value());
  // The callback captures a copy of the shared pointer rather than this.
  auto state = state_;
  CommandCall c{name, std::move(*args),
                std::make_unique<RecordingResponder>(
                    label.empty() ? name : label, [state](CallAnswer a) {
                      std::lock_guard lock(state->mu);
                      state->answers.push_back(std::move(a));
                      state->cv.notify_all();
                    })};
  // call_and_wait treats false (no handler took the command) as an answer that will never come.
  return invoke_handler(ctx_, c);
}

std::vector<CallAnswer> CallRecorder::wait_for(size_t n) {
  std::unique_lock lock(state_->mu);
  bool ok = state_->cv.wait_for(lock, std::chrono::seconds(30),
                                [&] { return state_->answers.size() >= n; });
  // On timeout the test is marked failed, but the answers received so far are still returned.
  EXPECT_TRUE(ok) << "only " << state_->answers.size() << " answers";
  return state_->answers;
}

CallAnswer CallRecorder::call_and_wait(const std::string& name,
                                       const std::string& args_json) {
  // Counting the answers first lets the new one be found by index: with 2 earlier answers it waits
  // for 3 and returns all[2]. This holds only while no other call answers in between.
  size_t before;
  {
    std::lock_guard lock(state_->mu);
    before = state_->answers.size();
  }
  if (!call(name, args_json)) return {name, false, "<not handled>"};
  auto all = wait_for(before + 1);
  // After a timeout the list can be short, and an empty CallAnswer is returned instead.
  return all.size() > before ? all[before] : CallAnswer{};
}

}  // namespace kv::testing
