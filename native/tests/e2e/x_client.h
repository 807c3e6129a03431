// A small X client for the end-to-end tests: finds the program's window,
// puts another window over it, reads the stacking order and the input
// focus, and drags files onto a window the way a file manager does (the
// XDND protocol, as the drag source), so that a drop travels through the
// real GTK drop handling of the program.
#ifndef KESTROVA_TESTS_E2E_X_CLIENT_H_
#define KESTROVA_TESTS_E2E_X_CLIENT_H_

#include <chrono>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace kv::testing {

class XClient {
 public:
  using Window = unsigned long;

  explicit XClient(const std::string& display);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  bool ok() const { return display_ != nullptr; }

  // The top-level window named `title`, waiting up to `timeout` for it to
  // be mapped; 0 when there is none.
  Window find_window(const std::string& title,
                     std::chrono::milliseconds timeout);
  // Maps a plain window over the area of `below`, raises it and gives it
  // the input focus.
  Window cover(Window below);
  // Whether `a` is above `b` among the root's children.
  bool above(Window a, Window b);
  // The top-level window that holds the input focus (0 for none).
  Window focus_toplevel();

  // Drag and drop as the source. Each step answers whether the target
  // answered as a drop target does; failures are described by error().
  bool drag_enter(Window target);  // enter and move to the window's centre
  bool drag_leave();
  // Drops `uris` (file:// addresses) and serves them when the target asks.
  bool drop(const std::vector<std::string>& uris);
  const std::string& error() const { return error_; }

 private:
  unsigned long atom(const char* name);
  void send(Window to, unsigned long type, long l1, long l2, long l3, long l4);
  // Waits for a client message of `type` to the source window, serving
  // selection requests meanwhile; false on time-out.
  bool await(unsigned long type, long* data, std::chrono::milliseconds timeout);

  Display* display_ = nullptr;
  Window source_ = 0;
  Window target_ = 0;
  std::string payload_;  // the uri list being dropped
  std::string error_;
};

}  // namespace kv::testing

#endif  // KESTROVA_TESTS_E2E_X_CLIENT_H_
