// One running instance per session: a named mutex marks it, and a hidden
// top-level window of a registered class receives the hand-over of every
// later start as WM_COPYDATA. Needs no display of its own, so that two
// processes can be tested without the web view.
#ifndef KESTROVA_SHELL_WIN32_SINGLE_INSTANCE_H_
#define KESTROVA_SHELL_WIN32_SINGLE_INSTANCE_H_

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "shell/win32/handover.h"

namespace kv {

// The names made from the application identifier.
struct InstanceNames {
  std::wstring mutex;         // "{}-sim"
  std::wstring window_class;  // "{}-sic"
  std::wstring window_title;  // "{}-siw"
};

InstanceNames instance_names(std::string_view identifier);

// The running instance's side: owns the mutex and the hidden window until
// destroyed, on the thread that made it.
class InstanceGuard {
 public:
  virtual ~InstanceGuard() = default;
  // The hidden hand-over window.
  virtual HWND window() const = 0;
};

enum class InstanceRole {
  kRunning,     // this start made the mutex and the hand-over window
  kHandedOver,  // another instance runs and was sent the hand-over
  kSeparate,    // the mutex exists but no window came in time: run on our own
};

struct InstanceCheck {
  InstanceRole role = InstanceRole::kSeparate;
  std::unique_ptr<InstanceGuard> guard;  // only for kRunning
};

// Called by the hand-over window's procedure for each hand-over, on the
// thread that made the guard, one at a time.
using HandoverHandler = std::function<void(Handover)>;

// Creates the mutex, initially owned. New: registers the class, makes the
// hidden window and answers kRunning. Existing: finds the running
// instance's window with FindWindowW and, when found, lets its process come
// to the foreground and sends it `text` (handover_text) with
// SendMessageTimeoutW (kHandedOver whatever the answer, failure or
// time-out). Not found (the instance is still starting): looks again while
// the mutex exists, and makes it once it is gone (the instance has ended);
// still no window at the bound: kSeparate. `timeout_ms` bounds the whole:
// looking again, sending and waiting. Fails only when the mutex, the class
// or the window can't be made.
Result<InstanceCheck> check_single_instance(const InstanceNames& names,
                                            const std::string& text,
                                            UINT timeout_ms,
                                            HandoverHandler on_handover);

}  // namespace kv

#endif  // KESTROVA_SHELL_WIN32_SINGLE_INSTANCE_H_
