// Results of fallible steps: a value, or a short message for the user.
#ifndef KESTROVA_CORE_RESULT_H_
#define KESTROVA_CORE_RESULT_H_

#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace kv {

// A value of type T, or the user-facing message of why there is none.
// The message is a plain English sentence that the page shows unchanged.
template <class T>
using Result = tl::expected<T, std::string>;

// The failure side of a Result: `return Fail("Can't open ...");`.
inline tl::unexpected<std::string> Fail(std::string message) {
  return tl::unexpected<std::string>(std::move(message));
}

}  // namespace kv

// Evaluates `expr` (a Result); on failure returns its message from the
// enclosing function, else yields nothing.
#define KV_TRY(expr)                                                           \
  do {                                                                         \
    auto kv_try_result_ = (expr);                                              \
    if (!kv_try_result_) return ::kv::Fail(std::move(kv_try_result_).error()); \
  } while (0)

// Declares `var` from the value of `expr` (a Result), or returns its failure.
#define KV_ASSIGN_OR_RETURN(var, expr)                                   \
  auto KV_CONCAT_(kv_tmp_, __LINE__) = (expr);                           \
  if (!KV_CONCAT_(kv_tmp_, __LINE__))                                    \
    return ::kv::Fail(std::move(KV_CONCAT_(kv_tmp_, __LINE__)).error()); \
  var = std::move(*KV_CONCAT_(kv_tmp_, __LINE__))

#define KV_CONCAT_INNER_(a, b) a##b
#define KV_CONCAT_(a, b) KV_CONCAT_INNER_(a, b)

#endif  // KESTROVA_CORE_RESULT_H_
