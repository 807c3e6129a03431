// Jobs on the blocking pool that run one at a time, in the order they were
// posted: for work that must leave the UI thread and still keep its order.
#ifndef KESTROVA_BRIDGE_SERIAL_JOBS_H_
#define KESTROVA_BRIDGE_SERIAL_JOBS_H_

#include <functional>
#include <memory>

namespace kv {

class SerialJobs {
 public:
  SerialJobs();

  // Runs `job` on a pool thread (spawn_blocking) once every job posted
  // before it has ended. Returns at once; callable from any thread. Jobs
  // posted keep running after this object has gone.
  void post(std::function<void()> job);

 private:
  struct Queue;
  std::shared_ptr<Queue> queue_;
};

}  // namespace kv

#endif  // KESTROVA_BRIDGE_SERIAL_JOBS_H_
