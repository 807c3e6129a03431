// The single-instance step between real processes: the probe program runs
// the program's own lock-and-socket layer without a display.
#include "shell/gtk/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "child.h"
#include "gtest/gtest.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace kv::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr char kId[] = "com.kestrova.manager";

struct Probe {
  std::unique_ptr<Child> child;
  std::string role;
};

std::string read_role(Probe& p) {
  return p.child->read_line(milliseconds(20'000)).value_or("(no output)");
}

// Starts the probe; `wait_for_role` reads its first line. `env` adds to
// the probe's settings.
Probe start_probe(const TempDir& folder, std::vector<std::string> args,
                  int timeout_ms = 10'000,
                  std::optional<std::filesystem::path> cwd = std::nullopt,
                  bool wait_for_role = true, int ack_delay_ms = 0,
                  const std::map<std::string, std::string>& env = {}) {
  ChildSpec spec;
  spec.argv = {built_program("kv-single-instance-probe").string()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = {{"KV_PROBE_FOLDER", folder.path().string()},
              {"KV_PROBE_TIMEOUT_MS", std::to_string(timeout_ms)},
              {"KV_PROBE_ACK_DELAY_MS", std::to_string(ack_delay_ms)}};
  spec.env.insert(env.begin(), env.end());
  spec.cwd = cwd;
  spec.keep_stdin = true;
  Probe p{std::make_unique<Child>(spec), ""};
  if (wait_for_role) p.role = read_role(p);
  return p;
}

std::string path_of(const TempDir& d, const char* suffix) {
  return (d.path() / (std::string(kId) + suffix)).string();
}

// Holds the lock as a running instance would, from this test process.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~HeldLock() { close(fd_); }

 private:
  int fd_;
};

// A listener that accepts connections but never answers.
int silent_listener(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(listen(fd, 4), 0);
  return fd;
}

// A connection to the socket at `path`, as a later start makes it.
int connect_to(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
      << std::strerror(errno);
  return fd;
}

// The header of a message: tag and length, little-endian.
std::string header(uint32_t tag, uint32_t size) {
  std::string h(8, '\0');
  for (int i = 0; i < 4; ++i) {
    h[i] = static_cast<char>((tag >> (8 * i)) & 0xff);
    h[4 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  }
  return h;
}

// True when something can be read from `fd` (or it has closed) within
// `ms`.
bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
}

// Reads exactly `n` bytes (fewer when the peer closes or 20 s pass).
std::string read_exactly(int fd, size_t n) {
  std::string out;
  char buf[4096];
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20'000) <= 0) break;
    ssize_t got = read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

// Everything until the peer closes.
std::string read_available(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20'000) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// The probe `p` reports next a line that starts with `kind` and names
// `file`.
void expect_report(const Probe& p, std::string_view kind,
                   std::string_view file) {
  std::optional<std::string> line =
      p.child->read_line(std::chrono::milliseconds(20'000));
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->starts_with(kind)) << *line;
  EXPECT_NE(line->find(file), std::string::npos) << *line;
}

// A later start with "b.kvpack" is served by the instance `first` runs:
// it ends handed over, and the file reaches `first`.
void expect_served(const Probe& first, const TempDir& folder) {
  Probe second = start_probe(folder, {"b.kvpack"});
  EXPECT_EQ(second.role, "handed-over");
  expect_report(first, "handover ", "b.kvpack");
}

// Plays the running instance's side of one hand-over on `listener`: takes
// the next connection, reads the whole message and answers it. The message
// as it came, header included ("" when none came).
std::string answer_one(int listener) {
  int conn = accept(listener, nullptr, nullptr);
  if (conn < 0) return "";
  std::string got = read_exactly(conn, 8);
  if (got.size() == 8) {
    size_t size = static_cast<unsigned char>(got[4]) |
                  static_cast<unsigned char>(got[5]) << 8;
    got += read_exactly(conn, size);
    const char answer = 1;
    EXPECT_EQ(write(conn, &answer, 1), 1);
  }
  close(conn);
  return got;
}

TEST(SingleInstanceTest, LaterStartHandsOverAndExitsZero) {
  TempDir folder, work;
  Probe first = start_probe(folder, {});
  ASSERT_EQ(first.role, "running");

  Probe second = start_probe(folder, {"Fire.kvpack", "two words", "a|b", ""},
                             10'000, work.path());
  EXPECT_EQ(second.role, "handed-over");
  EXPECT_EQ(second.child->wait(milliseconds(20'000)), 0);

  // The running side sees the later start's folder and arguments exactly,
  // a "|" in a name and an empty argument too.
  std::string probe = built_program("kv-single-instance-probe").string();
  std::optional<std::string> line =
      first.child->read_line(milliseconds(20'000));
  EXPECT_EQ(line, "handover [\"" + work.path().string() + "\",\"" + probe +
                      "\",\"Fire.kvpack\",\"two words\",\"a|b\",\"\"]");
  first.child->close_stdin();
  EXPECT_EQ(first.child->wait(milliseconds(20'000)), 0);
}

TEST(SingleInstanceTest, SendsTheExactTextWithItsTag) {
  TempDir folder, work;
  HeldLock lock(path_of(folder, "-sim"));
  int listener = silent_listener(path_of(folder, "-sic"));

  Probe second =
      start_probe(folder, {"x.kvpack", "\xff"}, 10'000, work.path(), false);
  std::string got = answer_one(listener);
  std::string text = work.path().string() + '\0' +
                     built_program("kv-single-instance-probe").string() + '\0' +
                     "x.kvpack" + '\0' + "\xef\xbf\xbd" + '\0';
  std::string header(8, '\0');
  header[0] = static_cast<char>(1542 & 0xff);
  header[1] = static_cast<char>(1542 >> 8);
  header[4] = static_cast<char>(text.size() & 0xff);
  header[5] = static_cast<char>(text.size() >> 8);
  EXPECT_EQ(got, header + text);
  EXPECT_EQ(read_role(second), "handed-over");
  EXPECT_EQ(second.child->wait(milliseconds(20'000)), 0);
  close(listener);
}

// The bound covers the whole: a listener that never answers, or a lock
// holder that never listens, keeps a later start no longer than that. As
// nobody took its files, it then runs on its own with them.
TEST(SingleInstanceTest, EndsAtTheBound) {
  struct Case {
    bool listening;
    std::string role;
  };
  const Case cases[] = {{true, "separate"}, {false, "separate"}};
  for (const Case& c : cases) {
    TempDir folder;
    HeldLock lock(path_of(folder, "-sim"));
    int listener = c.listening ? silent_listener(path_of(folder, "-sic")) : -1;
    auto start = Clock::now();
    Probe second = start_probe(folder, {"x.kvpack"}, 300);
    auto took = Clock::now() - start;
    EXPECT_EQ(second.role, c.role);
    EXPECT_GE(took, milliseconds(300)) << c.role;
    EXPECT_LT(took, milliseconds(8'000)) << c.role;  // well below 10 s
    if (c.listening) {
      close(listener);
    } else {
      // A separate instance owns neither the lock nor a socket.
      struct stat st;
      EXPECT_NE(stat(path_of(folder, "-sic").c_str(), &st), 0);
    }
    second.child->close_stdin();
    EXPECT_EQ(second.child->wait(milliseconds(20'000)), 0);
  }
}

// The running instance takes the lock a moment before it listens: a start
// in between waits for the listener instead of opening a window of its own.
TEST(SingleInstanceTest, HandsOverOnceTheLockHolderListens) {
  TempDir folder;
  HeldLock lock(path_of(folder, "-sim"));
  Probe second = start_probe(folder, {"x.kvpack"}, 10'000, std::nullopt,
                             /*wait_for_role=*/false);
  // Long enough that the probe has found nobody listening, and more than
  // once.
  std::this_thread::sleep_for(milliseconds(300));
  int listener = silent_listener(path_of(folder, "-sic"));
  std::string got = answer_one(listener);
  EXPECT_NE(got.find(std::string("x.kvpack") + '\0'), std::string::npos);
  EXPECT_EQ(read_role(second), "handed-over");
  EXPECT_EQ(second.child->wait(milliseconds(20'000)), 0);
  close(listener);
}

// An instance that ends lets go of the lock a moment after its socket: a
// start in between takes the lock once it is free and runs in its place.
TEST(SingleInstanceTest, TakesTheLockOnceTheHolderLetsGo) {
  TempDir folder;
  auto lock = std::make_unique<HeldLock>(path_of(folder, "-sim"));
  Probe second = start_probe(folder, {"x.kvpack"}, 10'000, std::nullopt,
                             /*wait_for_role=*/false);
  std::this_thread::sleep_for(milliseconds(300));
  lock.reset();
  EXPECT_EQ(read_role(second), "running");
  Probe third = start_probe(folder, {"y.kvpack"});
  EXPECT_EQ(third.role, "handed-over");
  std::optional<std::string> line =
      second.child->read_line(milliseconds(20'000));
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("y.kvpack"), std::string::npos) << *line;
}

// Three starts at the same moment, round after round: one runs, the other
// two hand over to it.
TEST(SingleInstanceTest, RacingStartsMakeOneInstance) {
  const auto until = Clock::now() + milliseconds(3'000);
  int rounds = 0;
  while (Clock::now() < until || rounds < 5) {
    TempDir folder;
    std::vector<Probe> probes;
    for (int i = 0; i < 3; ++i)
      probes.push_back(start_probe(folder, {"r" + std::to_string(i)}, 10'000,
                                   std::nullopt, /*wait_for_role=*/false));
    int running = -1, handed = 0;
    for (int i = 0; i < 3; ++i) {
      std::string role = read_role(probes[i]);
      if (role == "running")
        running = running < 0 ? i : 99;
      else if (role == "handed-over")
        ++handed;
      else
        ADD_FAILURE() << "round " << rounds << ": a start said " << role;
    }
    ASSERT_TRUE(running >= 0 && running < 3 && handed == 2)
        << "round " << rounds << ": " << handed << " of 3 handed over";
    // The running one got both hand-overs.
    for (int i = 0; i < 2; ++i) {
      std::optional<std::string> line =
          probes[running].child->read_line(milliseconds(20'000));
      ASSERT_TRUE(line && line->starts_with("handover ")) << "round " << rounds;
    }
    probes[running].child->close_stdin();
    for (Probe& p : probes) EXPECT_EQ(p.child->wait(milliseconds(20'000)), 0);
    ++rounds;
  }
}

TEST(SingleInstanceTest, StaleSocketIsReplacedByTheNextInstance) {
  TempDir folder;
  {
    // An instance that died without cleaning up leaves its socket file.
    int fd = silent_listener(path_of(folder, "-sic"));
    close(fd);
  }
  Probe first = start_probe(folder, {});
  ASSERT_EQ(first.role, "running");
  Probe second = start_probe(folder, {"a.kvpack"});
  EXPECT_EQ(second.role, "handed-over");
  EXPECT_TRUE(first.child->read_line(milliseconds(20'000))
                  .value_or("")
                  .starts_with("handover "));
}

TEST(SingleInstanceTest, OtherTagsAreAnsweredAndIgnored) {
  TempDir folder;
  Probe first = start_probe(folder, {});
  ASSERT_EQ(first.role, "running");

  int fd = connect_to(path_of(folder, "-sic"));
  const char message[] = {7, 0, 0, 0, 3, 0, 0, 0, 'a', '|', 'b'};
  ASSERT_EQ(write(fd, message, sizeof message), 11);
  EXPECT_EQ(read_available(fd), std::string(1, '\1'));
  close(fd);

  expect_served(first, folder);
}

TEST(SingleInstanceTest, AnswersOnlyOnceTheHandOverWasActedOn) {
  TempDir folder;
  // The running side takes its time over each hand-over, as a busy window
  // would; the later start must wait for it.
  Probe first = start_probe(folder, {}, 10'000, std::nullopt, true, 500);
  ASSERT_EQ(first.role, "running");
  Probe second = start_probe(folder, {"a.kvpack"});
  EXPECT_EQ(second.role, "handed-over");
  // Printed before the answer was sent, so it is there already (well
  // before the 500 ms that the running side took).
  std::optional<std::string> line = first.child->read_line(milliseconds(100));
  ASSERT_TRUE(line) << "the later start ended before the hand-over was done";
  EXPECT_TRUE(line->starts_with("handover ")) << *line;
  EXPECT_EQ(second.child->wait(milliseconds(20'000)), 0);
}

// An instance that closes the connection without an answer (it is ending)
// has not taken the files: the later start sends them again while the lock
// is held, and runs in the instance's place once it is free. Closed after
// reading the whole text, or at once with the text unread (the later start
// then finds its connection reset).
TEST(SingleInstanceTest, AnUnansweredHandOverIsSentAgainUntilTheLockIsFree) {
  for (bool read_first : {true, false}) {
    TempDir folder;
    auto lock = std::make_unique<HeldLock>(path_of(folder, "-sim"));
    int listener = silent_listener(path_of(folder, "-sic"));
    Probe second = start_probe(folder, {"x.kvpack"}, 10'000, std::nullopt,
                               /*wait_for_role=*/false);
    for (int attempt = 0; attempt < 2; ++attempt) {
      ASSERT_TRUE(readable(listener, 20'000)) << "no attempt " << attempt;
      int conn = accept(listener, nullptr, nullptr);
      ASSERT_GE(conn, 0);
      if (read_first) {
        std::string got = read_exactly(conn, 8);
        ASSERT_EQ(got.size(), 8u);
        got += read_exactly(conn, static_cast<unsigned char>(got[4]));
        EXPECT_NE(got.find(std::string("x.kvpack") + '\0'), std::string::npos);
      } else {
        // Let the text arrive unread.
        readable(conn, 20'000);
      }
      close(conn);
    }
    // The instance ends: its socket goes, then its lock.
    close(listener);
    unlink(path_of(folder, "-sic").c_str());
    lock.reset();
    EXPECT_EQ(read_role(second), "running") << "read first: " << read_first;
    second.child->close_stdin();
    EXPECT_EQ(second.child->wait(milliseconds(20'000)), 0);
  }
}

// The running side of a closing window: it lets every hand-over go
// unanswered, and the later start, sending again meanwhile, becomes the
// instance once the closing one has ended, and takes later hand-overs.
TEST(SingleInstanceTest, AClosingInstanceLeavesItsPlaceToTheLaterStart) {
  TempDir folder;
  Probe first = start_probe(folder, {}, 10'000, std::nullopt, true, 0,
                            {{"KV_PROBE_REFUSE", "1"}});
  ASSERT_EQ(first.role, "running");
  Probe second = start_probe(folder, {"x.kvpack"}, 10'000, std::nullopt,
                             /*wait_for_role=*/false);
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::optional<std::string> line =
        first.child->read_line(milliseconds(20'000));
    ASSERT_TRUE(line) << "no attempt " << attempt;
    EXPECT_TRUE(line->starts_with("refused ")) << *line;
    EXPECT_NE(line->find("x.kvpack"), std::string::npos) << *line;
  }
  first.child->close_stdin();
  EXPECT_EQ(first.child->wait(milliseconds(20'000)), 0);
  EXPECT_EQ(read_role(second), "running");

  Probe third = start_probe(folder, {"y.kvpack"});
  EXPECT_EQ(third.role, "handed-over");
  expect_report(second, "handover ", "y.kvpack");
  second.child->close_stdin();
  EXPECT_EQ(second.child->wait(milliseconds(20'000)), 0);
}

// The answer comes only once the whole text is there, however slowly it
// comes.
TEST(SingleInstanceTest, AnswersOnlyAWholeHandOver) {
  TempDir folder;
  Probe first = start_probe(folder, {});
  ASSERT_EQ(first.role, "running");
  using namespace std::string_literals;
  const std::string text = "/w\0prog\0z.kvpack\0"s;
  const std::string message = header(1542, text.size()) + text;

  int fd = connect_to(path_of(folder, "-sic"));
  ASSERT_EQ(write(fd, message.data(), message.size() - 1),
            static_cast<ssize_t>(message.size() - 1));
  EXPECT_FALSE(readable(fd, 300)) << "answered before the last byte";
  ASSERT_EQ(write(fd, message.data() + message.size() - 1, 1), 1);
  EXPECT_EQ(read_available(fd), std::string(1, '\1'));
  close(fd);
  EXPECT_EQ(first.child->read_line(milliseconds(20'000)),
            "handover [\"/w\",\"prog\",\"z.kvpack\"]");
}

// A message longer than any start can make is not a hand-over: closed
// unanswered, and the instance goes on serving.
TEST(SingleInstanceTest, AMessageOverTheCapIsClosedUnanswered) {
  TempDir folder;
  Probe first = start_probe(folder, {});
  ASSERT_EQ(first.role, "running");
  int fd = connect_to(path_of(folder, "-sic"));
  const std::string h = header(1542, kMaxHandoverBytes + 1);
  ASSERT_EQ(write(fd, h.data(), h.size()), 8);
  EXPECT_EQ(read_available(fd), "");
  close(fd);

  expect_served(first, folder);
}

// The longest command line that Linux lets a program have (6 MiB of
// arguments and environment, given a stack limit large enough), with no
// byte of it UTF-8, so three times that as a text: it reaches the running
// instance whole.
TEST(SingleInstanceTest, TheLongestCommandLineArrivesWhole) {
  TempDir folder;
  Probe first = start_probe(folder, {});
  ASSERT_EQ(first.role, "running");

  // The later start gets a stack limit that allows the most.
  rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &before), 0);
  rlimit raised = before;
  raised.rlim_cur = std::min<rlim_t>(before.rlim_max, rlim_t{32} << 20);
  ASSERT_EQ(setrlimit(RLIMIT_STACK, &raised), 0);
  const size_t room =
      std::min<size_t>(static_cast<size_t>(sysconf(_SC_ARG_MAX)), 6u << 20);
  EXPECT_EQ(room, size_t{6} << 20) << "a stack limit of 24 MiB is not allowed";

  // What exec counts: every string with its NUL, and a pointer to each.
  size_t used = 0;
  for (char** e = environ; *e; ++e) used += std::strlen(*e) + 1 + sizeof(char*);
  used += built_program("kv-single-instance-probe").string().size() + 1 +
          folder.path().string().size() + 256;  // the probe's settings
  const size_t margin = 64 * 1024;
  // No argument may be longer than 128 KiB.
  const std::string piece(64 * 1024, '\xff');
  std::vector<std::string> args;
  while (used + piece.size() + 1 + sizeof(char*) + margin < room) {
    args.push_back(piece);
    used += piece.size() + 1 + sizeof(char*);
  }
  ASSERT_GT(args.size() * piece.size(), size_t{5} << 20);
  // Megabytes through the sanitizers' checks take their time: this is about
  // what fits, not how fast.
  Probe second = start_probe(folder, args, 60'000, std::nullopt,
                             /*wait_for_role=*/false);
  ASSERT_EQ(setrlimit(RLIMIT_STACK, &before), 0);

  std::optional<std::string> line =
      first.child->read_line(milliseconds(60'000));
  ASSERT_TRUE(line) << "nothing arrived";
  EXPECT_TRUE(line->starts_with("handover ")) << line->substr(0, 100);
  // Every byte came as U+FFFD, which the line holds as it is.
  size_t replaced = 0;
  for (size_t at = line->find("\xEF\xBF\xBD"); at != std::string::npos;
       at = line->find("\xEF\xBF\xBD", at + 3))
    ++replaced;
  EXPECT_EQ(replaced, args.size() * piece.size());
  EXPECT_EQ(read_role(second), "handed-over");
  EXPECT_EQ(second.child->wait(milliseconds(20'000)), 0);
}

// A later start that stopped waiting (at its bound) runs on its own with
// its files: the instance that comes to its hand-over after that leaves it
// alone, or the files would open twice.
TEST(SingleInstanceTest, AHandOverGivenUpOnIsNotActedOn) {
  TempDir folder;
  Probe first = start_probe(folder, {}, 10'000, std::nullopt, true, 2'000);
  ASSERT_EQ(first.role, "running");
  Probe second = start_probe(folder, {"late.kvpack"}, 300);
  EXPECT_EQ(second.role, "separate");
  expect_report(first, "abandoned ", "late.kvpack");
  second.child->close_stdin();
  EXPECT_EQ(second.child->wait(milliseconds(20'000)), 0);
}

TEST(HandoverTextTest, FieldsEndInNul) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    std::string folder;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"", "", {}},
      {"/w\0/m\0/a|b\0"s, "/w", {"/m", "/a|b"}},
      {"w\0p\0\0"s, "w", {"p", ""}},
      {"w"s, "w", {}},
      {"w\0p"s, "w", {"p"}},  // a last field without its NUL
      {"w\0\xc3("s, "w", {"\xef\xbf\xbd("}},
  };
  for (const Case& c : cases) {
    Handover h = parse_handover(c.bytes);
    EXPECT_EQ(h.working_folder, c.folder) << c.bytes;
    EXPECT_EQ(h.arguments, c.arguments) << c.bytes;
  }
  EXPECT_EQ(handover_text("/w", {"/p", "a|b"}), "/w\0/p\0a|b\0"s);
  EXPECT_EQ(handover_text("", {}), "\0"s);
  EXPECT_EQ(handover_text("/w\xff", {""}), "/w\xef\xbf\xbd\0\0"s);
  // What one end writes, the other reads back.
  Handover back = parse_handover(handover_text("/w", {"/p", "", "x|y"}));
  EXPECT_EQ(back.working_folder, "/w");
  EXPECT_EQ(back.arguments, (std::vector<std::string>{"/p", "", "x|y"}));
}

TEST(InstanceFolderTest, UsesOnlyAPrivateRuntimeFolder) {
  TempDir runtime, tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  {
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());
    EXPECT_EQ(instance_folder(kId).value_or(""), runtime.path());
  }
  chmod(runtime.path().c_str(), 0755);  // others may enter: not ours alone
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());
  Result<std::filesystem::path> folder = instance_folder(kId);
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder,
            tmp.path() / (std::string(kId) + "-" + std::to_string(geteuid())));
  struct stat st;
  ASSERT_EQ(lstat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(InstanceFolderTest, ATakenFallbackFolderIsRefused) {
  TempDir tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  ScopedEnv env("XDG_RUNTIME_DIR", nullptr);
  // Made first by someone else, for everyone.
  std::filesystem::path taken =
      tmp.path() / (std::string(kId) + "-" + std::to_string(geteuid()));
  ASSERT_EQ(mkdir(taken.c_str(), 0700), 0);
  chmod(taken.c_str(), 0777);
  Result<std::filesystem::path> folder = instance_folder(kId);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(),
            "The folder " + taken.string() + " is not private to this user");
}

}  // namespace
}  // namespace kv::testing
