// A later start's hand-over as the running instance's shell makes it, for
// tests that look at what the page is sent.
#ifndef KESTROVA_TESTING_HAND_OVER_H_
#define KESTROVA_TESTING_HAND_OVER_H_

#include <memory>
#include <string>
#include <vector>

#include "testing/recording_app.h"

namespace kv::testing {

// Calls on_second_instance and waits until it has looked at the disk and
// sent what it found to `app` (fails the test when that takes 20 s).
void hand_over(const std::shared_ptr<RecordingApp>& app,
               const std::vector<std::string>& arguments,
               const std::string& working_folder);

}  // namespace kv::testing

#endif  // KESTROVA_TESTING_HAND_OVER_H_
