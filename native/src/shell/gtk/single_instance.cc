#include "shell/gtk/single_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

#include "core/os_error.h"
#include "core/text.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long the running instance keeps a connection: a later start gives up
// after its own bound of as long.
constexpr std::chrono::milliseconds kReceiveTimeout{10'000};
// Connections served at once; more wait in the backlog.
constexpr size_t kMaxConnections = 64;
constexpr size_t kHeaderBytes = 8;
// How often a later start tries again while the instance it found is not
// listening yet, or its backlog is full.
constexpr std::chrono::milliseconds kRetryStep{10};

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

bool private_folder(const fs::path& dir) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, remaining_ms(deadline));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool write_all(int fd, const char* data, size_t size,
               Clock::time_point deadline) {
  while (size > 0) {
    if (!wait_ready(fd, POLLOUT, deadline)) return false;
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool read_all(int fd, char* data, size_t size, Clock::time_point deadline) {
  while (size > 0) {
    if (!wait_ready(fd, POLLIN, deadline)) return false;
    ssize_t n = ::recv(fd, data, size, 0);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool same_user(int fd) {
  struct ucred cred;
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

void put_u32(char* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

uint32_t get_u32(const char* in) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  return v;
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  if (s.size() >= sizeof(addr.sun_path))
    return Fail("The path " + s + " is too long for a socket");
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

// What becomes of a hand-over's connection.
enum class Answer {
  kTaken,    // acknowledged: the later start ends
  kRefused,  // closed unanswered: the later start tries again
};

// How the listener thread learns which hand-overs have been answered, and
// that it should stop. Shared with every HandoverReply, which may outlive
// the guard.
class Wakeup {
 public:
  static Result<std::shared_ptr<Wakeup>> make() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
      return Fail("Can't create a pipe: " + os_error_text(errno));
    return std::shared_ptr<Wakeup>(new Wakeup(Fd(fds[0]), Fd(fds[1])));
  }

  int read_fd() const { return read_.get(); }

  void answer(uint64_t id, Answer a) {
    {
      std::lock_guard lock(mu_);
      answers_.emplace_back(id, a);
    }
    poke();
  }

  void stop() {
    stopping_ = true;
    poke();
  }
  bool stopping() const { return stopping_; }

  // Empties the pipe and answers the hand-overs answered since.
  std::vector<std::pair<uint64_t, Answer>> take() {
    char buf[64];
    while (::read(read_.get(), buf, sizeof buf) > 0) {
    }
    std::lock_guard lock(mu_);
    return std::exchange(answers_, {});
  }

 private:
  Wakeup(Fd read, Fd write)
      : read_(std::move(read)), write_(std::move(write)) {}

  // A full pipe already wakes the thread: the byte may be dropped.
  void poke() {
    const char b = 0;
    (void)!::write(write_.get(), &b, 1);
  }

  Fd read_;
  Fd write_;
  std::mutex mu_;
  std::vector<std::pair<uint64_t, Answer>> answers_;
  std::atomic<bool> stopping_{false};
};

// Set once the connection of a hand-over has ended: its later start no
// longer waits for the answer.
using Ended = std::shared_ptr<std::atomic<bool>>;

// One connection to the socket, from accept to answer.
struct Connection {
  uint64_t id = 0;
  Fd fd;
  Clock::time_point deadline;
  std::string received;  // the header, then the header and the text
  Ended ended;           // made when handed to the handler
  short revents = 0;     // of the last poll
};

}  // namespace

struct HandoverReply::State {
  std::weak_ptr<Wakeup> wakeup;
  uint64_t id = 0;
  Ended ended;
  std::atomic<bool> acked{false};

  // Nobody will answer any more: let the later start try again.
  ~State() {
    if (acked) return;
    if (auto w = wakeup.lock()) w->answer(id, Answer::kRefused);
  }
};

bool HandoverReply::awaited() const { return !*state_->ended; }

void HandoverReply::ack() const {
  if (state_->acked.exchange(true)) return;
  if (auto w = state_->wakeup.lock()) w->answer(state_->id, Answer::kTaken);
}

namespace {

class ListeningGuard final : public InstanceGuard {
 public:
  ListeningGuard(Fd lock, Fd listener, fs::path socket_path,
                 std::shared_ptr<Wakeup> wakeup, HandoverHandler handler)
      : lock_(std::move(lock)),
        listener_(std::move(listener)),
        socket_path_(std::move(socket_path)),
        wakeup_(std::move(wakeup)),
        handler_(std::move(handler)) {
    thread_ = std::thread([this] { serve(); });
  }

  ~ListeningGuard() override {
    wakeup_->stop();
    thread_.join();
    while (!connections_.empty()) drop(connections_.size() - 1);
    // The socket goes before the lock, so that a start that gets the lock
    // never finds a socket of ours.
    std::error_code ec;
    fs::remove(socket_path_, ec);
    listener_.reset();
    lock_.reset();
  }

 private:
  // One poll over the listener and every connection: a connection that
  // sends slowly or not at all holds up nobody, and is closed at its
  // deadline.
  void serve() {
    std::vector<pollfd> polled;
    while (!wakeup_->stopping()) {
      polled.clear();
      polled.push_back({wakeup_->read_fd(), POLLIN, 0});
      // At the limit, further starts wait in the backlog.
      const bool accepting = connections_.size() < kMaxConnections;
      polled.push_back({listener_.get(), short(accepting ? POLLIN : 0), 0});
      Clock::time_point next = Clock::time_point::max();
      for (const Connection& c : connections_) {
        // One waiting for its answer is watched only for its end.
        polled.push_back({c.fd.get(), short(c.ended ? 0 : POLLIN), 0});
        next = std::min(next, c.deadline);
      }
      int timeout = next == Clock::time_point::max() ? -1 : remaining_ms(next);
      if (timeout == 0 && next > Clock::now()) timeout = 1;
      int n = ::poll(polled.data(), polled.size(), timeout);
      if (n < 0 && errno != EINTR) return;
      if (n < 0) continue;

      // The list as it was polled, before acks and accepts change it.
      for (size_t i = 0; i < connections_.size(); ++i)
        connections_[i].revents = polled[i + 2].revents;
      if (polled[0].revents) answer(wakeup_->take());
      const auto now = Clock::now();
      for (size_t i = 0; i < connections_.size();) {
        if (advance(connections_[i], now))
          ++i;
        else
          drop(i);
      }
      if (polled[1].revents & POLLIN) accept_all();
    }
  }

  void accept_all() {
    while (connections_.size() < kMaxConnections) {
      Fd fd(::accept4(listener_.get(), nullptr, nullptr,
                      SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd.valid()) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // EAGAIN: none left; else try again on the next wake
      }
      if (!same_user(fd.get())) continue;
      Connection c;
      c.id = next_id_++;
      c.fd = std::move(fd);
      c.deadline = Clock::now() + kReceiveTimeout;
      connections_.push_back(std::move(c));
    }
  }

  // Reads what has come and acts on a complete message. False when the
  // connection is finished with (answered, broken, foreign or late).
  bool advance(Connection& c, Clock::time_point now) {
    const short revents = std::exchange(c.revents, 0);
    if (c.ended) return !(revents & (POLLHUP | POLLERR)) && now < c.deadline;
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
      // Header (tag, length; little-endian), then the text.
      for (;;) {
        size_t want = kHeaderBytes;
        if (c.received.size() >= kHeaderBytes)
          want += get_u32(c.received.data() + 4);
        if (c.received.size() == want) break;
        char buf[64 * 1024];
        ssize_t got = ::recv(c.fd.get(), buf,
                             std::min(sizeof buf, want - c.received.size()), 0);
        if (got == 0) return false;
        if (got < 0) {
          if (errno == EINTR) continue;
          if (errno == EAGAIN) return now < c.deadline;
          return false;
        }
        c.received.append(buf, static_cast<size_t>(got));
        // Not one of ours: closed unanswered.
        if (c.received.size() == kHeaderBytes &&
            get_u32(c.received.data() + 4) > kMaxHandoverBytes)
          return false;
      }
      if (get_u32(c.received.data()) != kHandoverTag) {
        send_answer(c);
        return false;
      }
      c.ended = std::make_shared<std::atomic<bool>>(false);
      auto state = std::make_shared<HandoverReply::State>();
      state->wakeup = wakeup_;
      state->id = c.id;
      state->ended = c.ended;
      Handover h =
          parse_handover(std::string_view(c.received).substr(kHeaderBytes));
      std::string().swap(c.received);
      handler_(std::move(h), HandoverReply(std::move(state)));
      return now < c.deadline;
    }
    return now < c.deadline;
  }

  void answer(const std::vector<std::pair<uint64_t, Answer>>& answers) {
    for (const auto& [id, a] : answers) {
      for (size_t i = 0; i < connections_.size(); ++i) {
        if (connections_[i].id != id) continue;
        if (a == Answer::kTaken) send_answer(connections_[i]);
        drop(i);
        break;
      }
    }
  }

  // Closes connection `i`; its later start, if it still waited, waits no
  // more for this hand-over.
  void drop(size_t i) {
    if (connections_[i].ended) *connections_[i].ended = true;
    connections_.erase(connections_.begin() + i);
  }

  // One byte into an empty socket buffer never waits.
  static void send_answer(const Connection& c) {
    const char answer = 1;
    (void)!::send(c.fd.get(), &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  Fd lock_;
  Fd listener_;
  fs::path socket_path_;
  std::shared_ptr<Wakeup> wakeup_;
  HandoverHandler handler_;
  std::vector<Connection> connections_;  // the listener thread's only
  uint64_t next_id_ = 1;
  std::thread thread_;
};

enum class Sent {
  kDelivered,   // the running instance acknowledged the whole text
  kNoListener,  // nobody listens on the socket (yet, or any more)
  kRefused,     // closed or broken unanswered: the instance is closing
  kForeign,     // the listener is another user's
  kTimedOut,    // no answer by the deadline
};

// Sends the hand-over and waits for its acknowledgement until the deadline.
Sent send_handover(const sockaddr_un& addr, const std::string& text,
                   Clock::time_point deadline) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return Sent::kNoListener;
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr),
                  sizeof(addr)) == 0)
      break;
    if (errno == EINTR) continue;
    // A full backlog: the instance runs but is busy. Try again until the
    // bound.
    if (errno != EAGAIN) return Sent::kNoListener;
    if (Clock::now() >= deadline) return Sent::kTimedOut;
    std::this_thread::sleep_for(kRetryStep);
  }
  // Never hand paths to another user's listener.
  if (!same_user(fd.get())) return Sent::kForeign;
  std::string message(kHeaderBytes, '\0');
  put_u32(message.data(), kHandoverTag);
  put_u32(message.data() + 4, static_cast<uint32_t>(text.size()));
  message += text;
  char answer = 0;
  if (write_all(fd.get(), message.data(), message.size(), deadline) &&
      read_all(fd.get(), &answer, 1, deadline))
    return answer == 1 ? Sent::kDelivered : Sent::kRefused;
  return Clock::now() >= deadline ? Sent::kTimedOut : Sent::kRefused;
}

// Takes the lock without waiting: true when this process has it.
Result<bool> take_lock(const Fd& lock, const fs::path& lock_path) {
  int rc;
  do {
    rc = ::flock(lock.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  return Fail("Can't lock " + lock_path.string() + ": " + os_error_text(errno));
}

}  // namespace

std::string handover_text(std::string_view working_folder,
                          const std::vector<std::string>& arguments) {
  std::string text = utf8_lossy(working_folder);
  text += '\0';
  for (const std::string& argument : arguments) {
    text += utf8_lossy(argument);
    text += '\0';
  }
  return text;
}

Handover parse_handover(std::string_view bytes) {
  std::vector<std::string> pieces;
  while (!bytes.empty()) {
    size_t end = bytes.find('\0');
    pieces.push_back(utf8_lossy(bytes.substr(0, end)));
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  Handover h;
  if (pieces.empty()) return h;
  h.working_folder = std::move(pieces.front());
  h.arguments.assign(std::make_move_iterator(pieces.begin() + 1),
                     std::make_move_iterator(pieces.end()));
  return h;
}

Result<fs::path> instance_folder(std::string_view identifier) {
  // Room for the longest name that goes in it ("{}-sic") in a socket path.
  const size_t room = sizeof(sockaddr_un::sun_path) - identifier.size() - 6;
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR");
      xdg && *xdg == '/' && std::strlen(xdg) < room && private_folder(xdg)) {
    return fs::path(xdg);
  }
  const char* tmp = std::getenv("TMPDIR");
  fs::path dir = fs::path(tmp && *tmp == '/' ? tmp : "/tmp") /
                 (std::string(identifier) + "-" + std::to_string(::geteuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return Fail("Can't create " + dir.string() + ": " + os_error_text(errno));
  if (!private_folder(dir))
    return Fail("The folder " + dir.string() + " is not private to this user");
  return dir;
}

Result<InstanceCheck> check_single_instance(
    const SingleInstanceOptions& options, const std::string& text,
    HandoverHandler on_handover) {
  fs::path lock_path = options.folder / (options.identifier + "-sim");
  fs::path socket_path = options.folder / (options.identifier + "-sic");
  KV_ASSIGN_OR_RETURN(sockaddr_un addr, socket_address(socket_path));

  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                 0600));
  if (!lock.valid())
    return Fail("Can't open " + lock_path.string() + ": " +
                os_error_text(errno));
  // The instance that holds the lock listens a moment after it took it,
  // and lets go of the lock a moment after it stopped listening or taking
  // hand-overs: until the bound, try the hand-over again while the lock is
  // held, and take the lock when it is free. Only an acknowledgement ends
  // this start; without one its files open in a window of its own.
  InstanceCheck check;
  const auto deadline = Clock::now() + options.timeout;
  for (;;) {
    KV_ASSIGN_OR_RETURN(bool mine, take_lock(lock, lock_path));
    if (mine) break;
    // Never taken whole: no use trying until the bound.
    if (text.size() > kMaxHandoverBytes) return check;
    switch (send_handover(addr, text, deadline)) {
      case Sent::kDelivered:
        check.role = InstanceRole::kHandedOver;
        return check;
      case Sent::kForeign:
      case Sent::kTimedOut:
        return check;
      case Sent::kNoListener:
      case Sent::kRefused:
        break;
    }
    const auto now = Clock::now();
    if (now >= deadline) return check;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(kRetryStep, deadline - now));
  }

  // We hold the lock, so a socket file left there is from an instance that
  // ended without cleaning up.
  ::unlink(socket_path.c_str());
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.valid())
    return Fail("Can't create a socket: " + os_error_text(errno));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr),
             sizeof(addr)) != 0 ||
      ::listen(listener.get(), 16) != 0) {
    return Fail("Can't listen on " + socket_path.string() + ": " +
                os_error_text(errno));
  }
  KV_ASSIGN_OR_RETURN(std::shared_ptr<Wakeup> wakeup, Wakeup::make());
  check.role = InstanceRole::kRunning;
  check.guard = std::make_unique<ListeningGuard>(
      std::move(lock), std::move(listener), std::move(socket_path),
      std::move(wakeup), std::move(on_handover));
  return check;
}

}  // namespace kv
