// One running instance per user: a lock file marks it, and a Unix-domain
// socket beside it receives the hand-over of every later start. Plain POSIX,
// no GTK, so that two processes can be tested without a display.
#ifndef KESTROVA_SHELL_GTK_SINGLE_INSTANCE_H_
#define KESTROVA_SHELL_GTK_SINGLE_INSTANCE_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kv {

// The tag that marks a hand-over message.
inline constexpr uint32_t kHandoverTag = 1542;

// How long a later start waits for the running instance's answer.
inline constexpr std::chrono::milliseconds kHandoverTimeout{10'000};

// What a later start hands over.
struct Handover {
  std::string working_folder;
  std::vector<std::string> arguments;  // argument 0 included
};

// The hand-over text: the working folder, then each argument, every piece
// converted to UTF-8 (U+FFFD for ill-formed bytes) and followed by one NUL
// byte. No path holds a NUL, so nothing needs escaping: a "|" in a file
// name arrives as it stands.
std::string handover_text(std::string_view working_folder,
                          const std::vector<std::string>& arguments);

// Reads a hand-over text: the pieces between NUL bytes (a last piece
// without its NUL counts too), decoded with U+FFFD for ill-formed UTF-8.
// The first piece is the working folder, the rest the arguments.
Handover parse_handover(std::string_view bytes);

// The folder that holds the lock and the socket: XDG_RUNTIME_DIR when it is
// a folder owned by this user that nobody else can enter, else
// <identifier>-<uid> in TMPDIR (when it is an absolute path) or /tmp,
// created private. Fails when neither is private to this user: then the
// program can't keep to one instance.
Result<std::filesystem::path> instance_folder(std::string_view identifier);

// The running instance's side, alive until destroyed: holds the lock and
// serves every hand-over connection from the same user at once, on a
// thread of its own that never waits for one of them.
class InstanceGuard {
 public:
  virtual ~InstanceGuard() = default;
};

enum class InstanceRole {
  kRunning,     // this start holds the lock and listens
  kHandedOver,  // another instance runs and was sent the hand-over
  kSeparate,    // the lock is held but nobody listened in time: run on our own
};

struct InstanceCheck {
  InstanceRole role = InstanceRole::kSeparate;
  std::unique_ptr<InstanceGuard> guard;  // only for kRunning
};

// Tells the later start that its hand-over has been dealt with, so that it
// may end. Callable from any thread, also after the guard has gone; the
// first call counts. A hand-over never answered leaves that start waiting
// until its time-out.
using HandoverAck = std::function<void()>;

// Called on the guard's listener thread for each complete hand-over, one
// at a time; it must not block. It calls `ack` once the hand-over has been
// acted on.
using HandoverHandler = std::function<void(Handover, HandoverAck ack)>;

struct SingleInstanceOptions {
  std::string identifier;  // the lock is "{}-sim", the socket "{}-sic"
  std::filesystem::path folder;
  std::chrono::milliseconds timeout = kHandoverTimeout;
};

// Takes the lock "{}-sim" in the folder. Got it: listens on "{}-sic" and
// calls `on_handover` for each hand-over (kRunning). Held by another
// process: sends `text` (handover_text) to that instance's socket and waits
// for its acknowledgement (kHandedOver, whether it came or the time ran out
// or the sending failed). While nobody listens on the socket yet (the
// instance is starting) it tries again, and takes the lock itself once it
// is free (the instance has ended); still nobody listening at the bound:
// kSeparate. `timeout` bounds the whole: retries, sending and waiting.
// Hand-overs are accepted only from processes of this user, and sent only
// to a listener of this user (another's: kSeparate at once). Fails when
// the lock file or the socket can't be made.
Result<InstanceCheck> check_single_instance(
    const SingleInstanceOptions& options, const std::string& text,
    HandoverHandler on_handover);

}  // namespace kv

#endif  // KESTROVA_SHELL_GTK_SINGLE_INSTANCE_H_
