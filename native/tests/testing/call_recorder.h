// Drives invoke_handler the way the window shell does and waits for the
// answers.
#ifndef KESTROVA_TESTING_CALL_RECORDER_H_
#define KESTROVA_TESTING_CALL_RECORDER_H_

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/command_table.h"

namespace kv::testing {

struct CallAnswer {
  std::string call;  // the label given to call()
  bool resolved = false;
  std::string json;  // the resolved value or the rejection
};

class CallRecorder {
 public:
  explicit CallRecorder(CommandContext ctx) : ctx_(std::move(ctx)) {}

  // Sends `name` with `args_json` (an object) and returns whether the
  // handler took it. `label` names the call in answers(); defaults to name.
  bool call(const std::string& name, const std::string& args_json = "{}",
            std::string label = "");

  // Waits until `n` answers arrived (fails the test after 30 s).
  std::vector<CallAnswer> wait_for(size_t n);

  // Sends one call and waits for its answer.
  CallAnswer call_and_wait(const std::string& name,
                           const std::string& args_json = "{}");

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<CallAnswer> answers;
  };
  CommandContext ctx_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace kv::testing

#endif  // KESTROVA_TESTING_CALL_RECORDER_H_
