#include "bridge/serial_jobs.h"

#include <deque>
#include <mutex>
#include <utility>

#include "bridge/blocking_pool.h"

namespace kv {

struct SerialJobs::Queue {
  std::mutex mu;
  std::deque<std::function<void()>> jobs;
  bool draining = false;  // a pool thread runs the jobs

  // Runs the jobs until none is left, one pool thread at a time.
  void drain() {
    std::unique_lock lock(mu);
    while (!jobs.empty()) {
      std::function<void()> job = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // drop captures outside the lock
      lock.lock();
    }
    draining = false;
  }
};

SerialJobs::SerialJobs() : queue_(std::make_shared<Queue>()) {}

void SerialJobs::post(std::function<void()> job) {
  {
    std::lock_guard lock(queue_->mu);
    queue_->jobs.push_back(std::move(job));
    if (queue_->draining) return;
    queue_->draining = true;
  }
  spawn_blocking([queue = queue_] { queue->drain(); });
}

}  // namespace kv
