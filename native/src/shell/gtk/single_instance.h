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

// How long a later start waits in all for the running instance to take its
// files.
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
  kHandedOver,  // another instance runs and acknowledged the hand-over
  kSeparate,    // nobody took the hand-over in time: run on our own
};

struct InstanceCheck {
  InstanceRole role = InstanceRole::kSeparate;
  std::unique_ptr<InstanceGuard> guard;  // only for kRunning
};

// The running instance's answer to one hand-over. Copies share one answer;
// every method may be called from any thread, also after the guard has
// gone.
//
// The later start ends only on ack(). When the last copy goes without it,
// the hand-over is refused: its connection closes unanswered, and the later
// start tries again (and takes the lock itself once this instance has let
// go of it), so that an instance that is closing loses no files.
class HandoverReply {
 public:
  struct State;  // the listener's
  explicit HandoverReply(std::shared_ptr<State> state)
      : state_(std::move(state)) {}

  // False once the later start has stopped waiting (it gave up at its
  // bound and runs on its own with its files): acting on the hand-over as
  // well would open them twice.
  bool awaited() const;

  // Tells the later start that its hand-over has been acted on, so that it
  // may end. The first call counts.
  void ack() const;

 private:
  std::shared_ptr<State> state_;
};

// Called on the guard's listener thread for each complete hand-over, one
// at a time; it must not block. It acks `reply` once the hand-over has been
// acted on, or lets it go unanswered to refuse it.
using HandoverHandler = std::function<void(Handover, HandoverReply reply)>;

// The longest hand-over text accepted, so that every start fits: Linux
// passes a program at most three quarters of 8 MiB of arguments and
// environment together, whatever its stack limit (sysconf(_SC_ARG_MAX), a
// quarter of that limit, may say more, but exec refuses more than those
// 6 MiB); each byte that is not UTF-8 becomes the three of U+FFFD; and a
// working folder is a page at most (what getcwd answers without walking
// the folders itself).
inline constexpr uint32_t kMaxHandoverBytes = 3 * (6u << 20) + 3 * 4096;

struct SingleInstanceOptions {
  std::string identifier;  // the lock is "{}-sim", the socket "{}-sic"
  std::filesystem::path folder;
  std::chrono::milliseconds timeout = kHandoverTimeout;
};

// Takes the lock "{}-sim" in the folder. Got it: listens on "{}-sic" and
// calls `on_handover` for each hand-over (kRunning). Held by another
// process: sends `text` (handover_text) to that instance's socket and waits
// for its acknowledgement of the whole text (kHandedOver). While nobody
// listens on the socket (the instance is starting or ending), or the
// instance closes the connection unanswered (it is closing), it tries
// again, and takes the lock itself once it is free. No acknowledgement by
// the bound, or a text longer than kMaxHandoverBytes: kSeparate, so that
// the start's files open in a window of its own rather than nowhere.
// `timeout` bounds the whole: retries, sending and waiting. Hand-overs are
// accepted only from processes of this user, and sent only to a listener
// of this user (another's: kSeparate at once). Fails when the lock file or
// the socket can't be made.
Result<InstanceCheck> check_single_instance(
    const SingleInstanceOptions& options, const std::string& text,
    HandoverHandler on_handover);

}  // namespace kv

#endif  // KESTROVA_SHELL_GTK_SINGLE_INSTANCE_H_
