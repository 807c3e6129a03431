// The shell's completion and event handlers for the web view: COM objects
// whose one method calls a function. Nothing thrown in that function
// crosses into the runtime.
#ifndef KESTROVA_SHELL_WIN32_CALLBACK_H_
#define KESTROVA_SHELL_WIN32_CALLBACK_H_

#include <unknwn.h>

#include <atomic>
#include <exception>
#include <functional>
#include <string_view>
#include <utility>

#include "shell/win32/com.h"

namespace kv {

// Writes one line about an exception that a handler let out to standard
// error and answers the error code the handler then gives the runtime.
HRESULT report_handler_fault(std::string_view what);

// One of the web view's completion or event handlers, implementing
// `Interface` (whose identifier is `iid`) by calling `fn`. An exception of
// `fn` ends as report_handler_fault's line and code.
template <class Interface, class... Args>
class Callback final : public Interface {
 public:
  using Fn = std::function<HRESULT(Args...)>;
  // The handler with one reference, which the caller owns.
  static Interface* make(const IID& iid, Fn fn) {
    return new Callback(iid, std::move(fn));
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return query_own<Interface>(this, iid_, riid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return fn_(args...);
    } catch (const std::exception& e) {
      return report_handler_fault(e.what());
    } catch (...) {
      return report_handler_fault("an exception of unknown type");
    }
  }

 private:
  Callback(const IID& iid, Fn fn) : iid_(iid), fn_(std::move(fn)) {}
  ~Callback() = default;

  IID iid_;
  Fn fn_;
  std::atomic<ULONG> refs_{1};
};

}  // namespace kv

#endif  // KESTROVA_SHELL_WIN32_CALLBACK_H_
