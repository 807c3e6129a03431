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

// The hand-over text: the working folder, "|", the arguments joined with
// "|", then one NUL byte; each piece converted to UTF-8 with U+FFFD for
// ill-formed bytes. Nothing is escaped.
std::string handover_text(std::string_view working_folder,
                          const std::vector<std::string>& arguments);

// Reads a hand-over text: the bytes up to the first NUL (all of them when
// there is none), decoded with U+FFFD for ill-formed UTF-8, split at every
// "|". The first piece is the working folder, the rest the arguments.
Handover parse_handover(std::string_view bytes);

// The folder that holds the lock and the socket: XDG_RUNTIME_DIR when it is
// a folder owned by this user that nobody else can enter, else
// /tmp/<identifier>-<uid>, created private. Fails when neither is usable.
Result<std::filesystem::path> instance_folder(std::string_view identifier);

// The running instance's side, alive until destroyed: holds the lock and
// answers hand-overs from the same user on a thread of its own.
class InstanceGuard {
 public:
  virtual ~InstanceGuard() = default;
};

enum class InstanceRole {
  kRunning,     // this start holds the lock and listens
  kHandedOver,  // another instance runs and was sent the hand-over
  kSeparate,    // the lock is held but nobody listens: run on our own
};

struct InstanceCheck {
  InstanceRole role = InstanceRole::kSeparate;
  std::unique_ptr<InstanceGuard> guard;  // only for kRunning
};

// Called on the guard's listener thread for each hand-over, one at a time.
using HandoverHandler = std::function<void(Handover)>;

struct SingleInstanceOptions {
  std::string identifier;  // the lock is "{}-sim", the socket "{}-sic"
  std::filesystem::path folder;
  std::chrono::milliseconds timeout = kHandoverTimeout;
};

// Takes the lock "{}-sim" in the folder. Got it: listens on "{}-sic" and
// calls `on_handover` for each hand-over (kRunning). Held by another
// process: sends `text` (handover_text) to that instance's socket and waits
// at most `timeout` for its answer (kHandedOver, whatever the answer or
// failure of the sending), or, when nobody accepts the connection, answers
// kSeparate. Hand-overs are accepted only from processes of this user, and
// sent only to a listener of this user. Fails when the lock file or the
// socket can't be made.
Result<InstanceCheck> check_single_instance(
    const SingleInstanceOptions& options, const std::string& text,
    HandoverHandler on_handover);

}  // namespace kv

#endif  // KESTROVA_SHELL_GTK_SINGLE_INSTANCE_H_
