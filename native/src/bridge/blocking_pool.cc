#include "bridge/blocking_pool.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/fault.h"
#include "core/os_error.h"

namespace kv {
namespace {

// Idle threads wait this long for new work before they end.
constexpr auto kIdleTimeout = std::chrono::seconds(10);

class BlockingPool {
 public:
  void spawn(std::function<void()> job) {
    std::unique_lock lock(mu_);
    jobs_.push_back(std::move(job));
    if (idle_ >= jobs_.size()) {
      // An idle thread will take it.
      cv_.notify_one();
      return;
    }
    lock.unlock();
    start_thread();
  }

 private:
  void start_thread() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, &BlockingPool::thread_main, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal("OS can't spawn worker thread: " + os_error_text(rc));
  }

  static void* thread_main(void* self) {
    static_cast<BlockingPool*>(self)->work();
    return nullptr;
  }

  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (jobs_.empty()) {
        ++idle_;
        bool woke =
            cv_.wait_for(lock, kIdleTimeout, [this] { return !jobs_.empty(); });
        --idle_;
        if (!woke) return;
      }
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // drop captures outside the lock
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  size_t idle_ = 0;
};

BlockingPool& pool() {
  // Never destroyed: detached workers may still be finishing at exit.
  static BlockingPool* p = new BlockingPool;
  return *p;
}

}  // namespace

void spawn_blocking(std::function<void()> job) { pool().spawn(std::move(job)); }

}  // namespace kv
