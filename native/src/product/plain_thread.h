// Starting a plain thread without letting an exception escape.
#ifndef KESTROVA_PRODUCT_PLAIN_THREAD_H_
#define KESTROVA_PRODUCT_PLAIN_THREAD_H_

#include <system_error>
#include <thread>
#include <utility>

#include "core/os_error.h"
#include "core/result.h"

namespace kv {

// A new thread running `body`, or the system's error text when the system
// refuses one (the only failure std::thread reports, and only by throwing).
template <class F>
Result<std::thread> start_plain_thread(F&& body) {
  try {
    return std::thread(std::forward<F>(body));
  } catch (const std::system_error& e) {
    return Fail(os_error_text(e.code()));
  }
}

}  // namespace kv

#endif  // KESTROVA_PRODUCT_PLAIN_THREAD_H_
