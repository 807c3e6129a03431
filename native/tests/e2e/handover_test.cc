// Later starts that hand pack files to the running window: while it
// installs, while it is still starting, from another folder, with odd
// names, past idle connections, starts at the same moment, and a program
// that can't keep to one instance but starts all the same.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "core/json_writer.h"
#include "e2e_session.h"
#include "pack_files.h"
#include "x_client.h"

namespace kv::testing {
namespace {

using Clock = std::chrono::steady_clock;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

class HandoverTest : public E2eTest {
 protected:
  // Records the payload of every "open-files" event from now on.
  void record_opened() {
    js("window.kvOpened = [];"
       "__KESTROVA__.event.listen('open-files', e => "
       "  window.kvOpened.push(e.payload)); return 1;");
  }
  // The recorded payloads, as JSON.
  std::string opened() { return to_json(js("return window.kvOpened;")); }

  // Waits until the queue has emptied into the installed list and `id` is
  // listed there.
  bool listed(const std::string& id) {
    return wait_for(
        "!document.querySelector('[data-k^=\"q:\"]') && " + card("i:" + id),
        id + " in the installed list");
  }
};

// A file opened from the file manager while a pack installs is installed
// after it, once.
TEST_F(HandoverTest, APackOpenedDuringARunIsInstalledAfterIt) {
  // Enough entries that unpacking takes seconds.
  std::filesystem::path big = write_pack(
      files_dir() / "Big.kvpack",
      {.id = "big", .name = "Big", .presets = 20'000, .stored = true});
  std::filesystem::path late =
      write_pack(files_dir() / "Late.kvpack", {.id = "late", .name = "Late"});
  ASSERT_TRUE(start({.args = {big.string()}}));
  record("q:");
  ASSERT_TRUE(wait_for(status_of("q:k1") + ".startsWith('Installing')",
                       "the big pack to install"));

  EXPECT_EQ(start_again({late.string()}), 0);
  // Handed over while the run still installed, or this tests nothing.
  ASSERT_TRUE(js("return S.installing && " + status_of("q:k1") +
                 ".startsWith('Installing')")
                  .as_bool())
      << "the big pack was installed before the later start handed over";

  ASSERT_TRUE(listed("late"));
  EXPECT_TRUE(js("return !!" + card("i:big")).as_bool());
  std::vector<std::string> lines = recorded("q:");
  // The late file got its card, one only, when the big one was installed.
  for (const std::string& line : lines)
    EXPECT_THAT(line, Not(HasSubstr("q:k3"))) << line;
  auto first = std::find_if(lines.begin(), lines.end(), [](const auto& l) {
    return l.find("q:k2=") != std::string::npos;
  });
  ASSERT_NE(first, lines.end());
  EXPECT_THAT(*first, HasSubstr("q:k1=Installed"));
  EXPECT_TRUE(std::any_of(first, lines.end(), [](const auto& l) {
    return l.find("q:k2=Installed") != std::string::npos;
  }));
  EXPECT_THAT(tree(packs_dir()), Contains("late/pack.json"));
}

// Waits until all of `starts` but one have ended, at most `bound`; answers
// the one still running (nullptr when it is not one exactly), and fails
// the test for an end other than 0.
Child* the_one_left(std::vector<std::unique_ptr<Child>>& starts,
                    milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  for (;;) {
    std::vector<Child*> running;
    for (auto& c : starts)
      if (!c->wait(milliseconds(0))) running.push_back(c.get());
    if (running.size() <= 1 || Clock::now() >= deadline) {
      for (auto& c : starts) {
        if (std::optional<int> code = c->wait(milliseconds(0))) {
          EXPECT_EQ(*code, 0) << "a start ended badly";
        }
      }
      return running.size() == 1 ? running.front() : nullptr;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
}

// Two files opened from the file manager one after the other: the second
// start comes while the first is still starting, before its page listens.
// Whichever of the two runs, the one window installs both.
TEST_F(HandoverTest, AFileOpenedWhileTheFirstStartsIsKept) {
  std::filesystem::path a =
      write_pack(files_dir() / "A.kvpack", {.id = "alpha", .name = "Alpha"});
  std::filesystem::path b =
      write_pack(files_dir() / "B.kvpack", {.id = "beta", .name = "Beta"});
  std::vector<std::unique_ptr<Child>> starts;
  starts.push_back(launch({a.string()}));
  std::this_thread::sleep_for(milliseconds(100));
  starts.push_back(launch({b.string()}));
  Child* window = the_one_left(starts, milliseconds(30'000));
  ASSERT_NE(window, nullptr) << "neither start handed over to the other";

  const auto deadline = Clock::now() + milliseconds(60'000);
  auto installed = [&] {
    std::vector<std::string> t = tree(packs_dir());
    return std::count(t.begin(), t.end(), "alpha/pack.json") +
           std::count(t.begin(), t.end(), "beta/pack.json");
  };
  while (installed() < 2 && Clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(50));
  EXPECT_THAT(tree(packs_dir()), Contains("alpha/pack.json"));
  EXPECT_THAT(tree(packs_dir()), Contains("beta/pack.json"));
  EXPECT_FALSE(window->wait(milliseconds(0))) << "the window went away";
  window->terminate();
  EXPECT_TRUE(window->wait(milliseconds(30'000)));
}

// Three starts at the same moment, round after round for a few seconds:
// every time one runs and the other two hand over to it and end.
TEST_F(HandoverTest, RacingStartsOpenOneWindow) {
  const auto until = Clock::now() + milliseconds(5'000);
  for (int round = 0; round < 2 || Clock::now() < until; ++round) {
    std::vector<std::unique_ptr<Child>> starts;
    for (int i = 0; i < 3; ++i) starts.push_back(launch({}));
    Child* window = the_one_left(starts, milliseconds(30'000));
    ASSERT_NE(window, nullptr) << "round " << round << ": not one window";
    window->terminate();
    ASSERT_TRUE(window->wait(milliseconds(30'000))) << "round " << round;
  }
}

// "cd ~/Downloads && kestrova-manager Fades.kvpack": the file of that
// folder, never one of the same name in the window's own folder.
TEST_F(HandoverTest, ARelativePathNamesTheFileOfTheLaterStartsFolder) {
  const std::filesystem::path elsewhere = files_dir() / "Downloads";
  write_pack(elsewhere / "Fades.kvpack", {.id = "meant", .name = "Meant"});
  // The running window's folder (the test's root) holds another one.
  write_pack(root() / "Fades.kvpack", {.id = "decoy", .name = "Decoy"});
  ASSERT_TRUE(start());
  record_opened();

  EXPECT_EQ(start_again({"Fades.kvpack"}, elsewhere), 0);
  ASSERT_TRUE(listed("meant"));
  EXPECT_EQ(opened(),
            "[[" + json_quote((elsewhere / "Fades.kvpack").string()) + "]]");
  EXPECT_THAT(tree(packs_dir()), Not(Contains(HasSubstr("decoy"))));
}

TEST_F(HandoverTest, ANameWithABarArrivesWhole) {
  std::filesystem::path bar = write_pack(files_dir() / "My|Fades.kvpack",
                                         {.id = "bar", .name = "Bar Fades"});
  ASSERT_TRUE(start());
  record_opened();

  EXPECT_EQ(start_again({bar.string()}), 0);
  ASSERT_TRUE(listed("bar"));
  EXPECT_EQ(opened(), "[[" + json_quote(bar.string()) + "]]");
}

// Connections that never send hold up nobody: a later start is served and
// answered while they are all still open.
TEST_F(HandoverTest, IdleConnectionsHoldUpNoLaterStart) {
  std::filesystem::path nova =
      write_pack(files_dir() / "Nova.kvpack", {.id = "nova", .name = "Nova"});
  ASSERT_TRUE(start());
  record_opened();

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string socket_path =
      (root() / "runtime" / "com.kestrova.manager-sic").string();
  ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, socket_path.c_str());
  std::vector<int> idle;
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
        << std::strerror(errno);
    idle.push_back(fd);
  }
  // One of them has sent half a header.
  ASSERT_EQ(::write(idle[1], "\x06\x06", 2), 2);

  EXPECT_EQ(start_again({nova.string()}), 0);
  // Answered before any of them was given up on: none is closed yet.
  for (int fd : idle) {
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "an idle connection was closed first";
  }
  EXPECT_EQ(opened(), "[[" + json_quote(nova.string()) + "]]");
  ASSERT_TRUE(listed("nova"));
  for (int fd : idle) ::close(fd);
}

// A start made while the running window closes (the window gone, its lock
// still held for a moment, here for seconds) loses no files: the closing
// program takes none, and the later start sends them again until it has
// let go, then runs in its place and installs them.
TEST_F(HandoverTest, AStartWhileTheWindowClosesRunsInItsPlace) {
  std::filesystem::path late =
      write_pack(files_dir() / "Late.kvpack", {.id = "late", .name = "Late"});
  env()["KV_TEST_CLOSING_MS"] = "5000";
  std::unique_ptr<Child> closing = launch({});
  env().erase("KV_TEST_CLOSING_MS");
  XClient x(x_display());
  ASSERT_TRUE(x.ok());
  ASSERT_NE(x.find_window("Kestrova Manager", milliseconds(60'000)), 0u);

  closing->terminate();
  const auto deadline = Clock::now() + milliseconds(30'000);
  while (x.find_window("Kestrova Manager", milliseconds(0)) != 0 &&
         Clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(20));
  ASSERT_EQ(x.find_window("Kestrova Manager", milliseconds(0)), 0u)
      << "the window did not close";
  ASSERT_FALSE(closing->wait(milliseconds(0)))
      << "the program ended before the later start came";
  std::unique_ptr<Child> later = launch({late.string()});
  EXPECT_EQ(closing->wait(milliseconds(30'000)), 0);

  const auto installed = Clock::now() + milliseconds(60'000);
  while (!std::filesystem::exists(packs_dir() / "late/pack.json") &&
         Clock::now() < installed && !later->wait(milliseconds(0)))
    std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(later->wait(milliseconds(0)))
      << "the later start ended, and nothing opened its file";
  EXPECT_TRUE(std::filesystem::exists(packs_dir() / "late/pack.json"));
  later->terminate();
  EXPECT_TRUE(later->wait(milliseconds(30'000)));
}

// A start with a command line of over a megabyte (a pack file among
// 11,000 other names, as when a whole folder is opened) hands its pack over
// like any other.
TEST_F(HandoverTest, ALongCommandLineIsHandedOverWhole) {
  std::filesystem::path wide =
      write_pack(files_dir() / "Wide.kvpack", {.id = "wide", .name = "Wide"});
  ASSERT_TRUE(start());
  record_opened();

  std::vector<std::string> args;
  size_t bytes = 0;
  for (int i = 0; i < 11'000; ++i) {
    args.push_back((files_dir() / ("Not a pack " + std::to_string(i) + " " +
                                   std::string(100, 'x') + ".txt"))
                       .string());
    bytes += args.back().size() + 1;
  }
  args.insert(args.begin() + 5'500, wide.string());
  ASSERT_GT(bytes, size_t{1} << 20);

  EXPECT_EQ(start_again(args), 0);
  // Sent before the later start was answered.
  EXPECT_EQ(opened(), "[[" + json_quote(wide.string()) + "]]");
  ASSERT_TRUE(listed("wide"));
}

// Without a private folder for the lock and the socket (the runtime folder
// is open to others and someone else made the fallback folder first), the
// program still starts, works, and says why it can't hand over.
TEST_F(HandoverTest, ATakenFallbackFolderStillStartsTheProgram) {
  const std::filesystem::path open_runtime = root() / "runtime-open";
  const std::filesystem::path tmp = root() / "tmp";
  const std::filesystem::path taken =
      tmp / ("com.kestrova.manager-" + std::to_string(::geteuid()));
  std::filesystem::create_directories(open_runtime);
  std::filesystem::create_directories(taken);
  ASSERT_EQ(::chmod(open_runtime.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(taken.c_str(), 0777), 0);
  env()["XDG_RUNTIME_DIR"] = open_runtime.string();
  env()["TMPDIR"] = tmp.string();
  std::filesystem::path nova =
      write_pack(files_dir() / "Nova.kvpack", {.id = "nova", .name = "Nova"});

  ASSERT_TRUE(start({.args = {nova.string()}}));
  ASSERT_TRUE(listed("nova"));
  std::string log = read_file(root() / "driver.log");
  const std::string said =
      "Kestrova Manager runs without the single-instance hand-over: The "
      "folder " +
      taken.string() + " is not private to this user\n";
  size_t at = log.find(said);
  EXPECT_NE(at, std::string::npos) << log;
  if (at != std::string::npos)
    EXPECT_EQ(log.find(said, at + 1), std::string::npos) << "said twice";
  // No lock or socket of the program's in either folder.
  EXPECT_THAT(tree(open_runtime), Not(Contains(HasSubstr("kestrova"))));
  EXPECT_EQ(tree(taken), std::vector<std::string>{});
}

}  // namespace
}  // namespace kv::testing
