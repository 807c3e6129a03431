// Threads for command bodies that block (disk, network, processes, dialogs).
#ifndef KESTROVA_BRIDGE_BLOCKING_POOL_H_
#define KESTROVA_BRIDGE_BLOCKING_POOL_H_

#include <functional>

namespace kv {

// Runs `job` on a pool thread and returns at once. The pool grows with
// demand, one thread per running job, and idle threads end after a while,
// so no job ever waits for another. A thread that can't be started is a
// fault: "OS can't spawn worker thread: {}".
void spawn_blocking(std::function<void()> job);

// Runs `body` and hands back its outcome. Command tasks already run on a
// pool thread (spawn_blocking), so the body runs in place there; the name
// keeps every body's entry visible at its call site.
template <class F>
auto run_blocking(F&& body) {
  return std::forward<F>(body)();
}

}  // namespace kv

#endif  // KESTROVA_BRIDGE_BLOCKING_POOL_H_
