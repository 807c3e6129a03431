#include "shell/gtk/single_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/os_error.h"
#include "core/text.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A hand-over is a few paths; anything larger is not one of ours.
constexpr uint32_t kMaxHandoverBytes = 1 << 20;
// How long the running instance waits for a connected start to send.
constexpr std::chrono::milliseconds kReceiveTimeout{10'000};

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

class ListeningGuard final : public InstanceGuard {
 public:
  ListeningGuard(Fd lock, Fd listener, fs::path socket_path, Fd wake_read,
                 Fd wake_write, HandoverHandler handler)
      : lock_(std::move(lock)),
        listener_(std::move(listener)),
        socket_path_(std::move(socket_path)),
        wake_read_(std::move(wake_read)),
        wake_write_(std::move(wake_write)),
        handler_(std::move(handler)) {
    thread_ = std::thread([this] { serve(); });
  }

  ~ListeningGuard() override {
    stopping_ = true;
    char b = 0;
    (void)!::write(wake_write_.get(), &b, 1);
    thread_.join();
    // The socket goes before the lock, so that a start that gets the lock
    // never finds a socket of ours.
    std::error_code ec;
    fs::remove(socket_path_, ec);
    listener_.reset();
    lock_.reset();
  }

 private:
  void serve() {
    while (!stopping_) {
      pollfd p[2] = {{listener_.get(), POLLIN, 0},
                     {wake_read_.get(), POLLIN, 0}};
      int n = ::poll(p, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents) return;
      if (!(p[0].revents & POLLIN)) continue;
      Fd client(::accept4(listener_.get(), nullptr, nullptr,
                          SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!client.valid()) continue;
      receive(client.get());
    }
  }

  // One hand-over: header (tag, length; little-endian), then the text.
  void receive(int fd) {
    if (!same_user(fd)) return;
    auto deadline = Clock::now() + kReceiveTimeout;
    char header[8];
    if (!read_all(fd, header, sizeof(header), deadline)) return;
    uint32_t tag = get_u32(header);
    uint32_t size = get_u32(header + 4);
    if (size > kMaxHandoverBytes) return;
    std::string body(size, '\0');
    if (!read_all(fd, body.data(), size, deadline)) return;
    if (tag == kHandoverTag) handler_(parse_handover(body));
    const char answer = 1;
    write_all(fd, &answer, 1, deadline);
  }

  Fd lock_;
  Fd listener_;
  fs::path socket_path_;
  Fd wake_read_;
  Fd wake_write_;
  HandoverHandler handler_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Sends the hand-over; false when nobody accepted the connection.
bool send_handover(const sockaddr_un& addr, const std::string& text,
                   std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return false;
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr),
                   sizeof(addr));
  } while (rc != 0 && errno == EINTR);
  // A full backlog means the instance exists but is busy: it counts as
  // handed over, like a hand-over that is never answered.
  if (rc != 0) return errno == EAGAIN;
  // Never hand paths to another user's listener.
  if (!same_user(fd.get())) return false;
  std::string message(8, '\0');
  put_u32(message.data(), kHandoverTag);
  put_u32(message.data() + 4, static_cast<uint32_t>(text.size()));
  message += text;
  if (write_all(fd.get(), message.data(), message.size(), deadline)) {
    char answer;
    read_all(fd.get(), &answer, 1, deadline);
  }
  return true;
}

}  // namespace

std::string handover_text(std::string_view working_folder,
                          const std::vector<std::string>& arguments) {
  std::string text = utf8_lossy(working_folder);
  text += '|';
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i) text += '|';
    text += utf8_lossy(arguments[i]);
  }
  text += '\0';
  return text;
}

Handover parse_handover(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\0'));
  std::string text = utf8_lossy(bytes);
  Handover h;
  size_t start = 0;
  bool first = true;
  for (;;) {
    size_t bar = text.find('|', start);
    std::string piece = text.substr(
        start, bar == std::string::npos ? std::string::npos : bar - start);
    if (first)
      h.working_folder = std::move(piece);
    else
      h.arguments.push_back(std::move(piece));
    first = false;
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return h;
}

Result<fs::path> instance_folder(std::string_view identifier) {
  // Room for the longest name that goes in it ("{}-sic") in a socket path.
  const size_t room = sizeof(sockaddr_un::sun_path) - identifier.size() - 6;
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR");
      xdg && *xdg == '/' && std::strlen(xdg) < room && private_folder(xdg)) {
    return fs::path(xdg);
  }
  fs::path dir =
      "/tmp/" + std::string(identifier) + "-" + std::to_string(::geteuid());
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
  int rc;
  do {
    rc = ::flock(lock.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);

  InstanceCheck check;
  if (rc != 0) {
    if (errno != EWOULDBLOCK)
      return Fail("Can't lock " + lock_path.string() + ": " +
                  os_error_text(errno));
    check.role = send_handover(addr, text, options.timeout)
                     ? InstanceRole::kHandedOver
                     : InstanceRole::kSeparate;
    return check;
  }

  // We hold the lock, so a socket file left there is from an instance that
  // ended without cleaning up.
  ::unlink(socket_path.c_str());
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid())
    return Fail("Can't create a socket: " + os_error_text(errno));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr),
             sizeof(addr)) != 0 ||
      ::listen(listener.get(), 16) != 0) {
    return Fail("Can't listen on " + socket_path.string() + ": " +
                os_error_text(errno));
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0)
    return Fail("Can't create a pipe: " + os_error_text(errno));
  check.role = InstanceRole::kRunning;
  check.guard = std::make_unique<ListeningGuard>(
      std::move(lock), std::move(listener), std::move(socket_path), Fd(wake[0]),
      Fd(wake[1]), std::move(on_handover));
  return check;
}

}  // namespace kv
