#include "bridge/second_instance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "bridge/events.h"
#include "bridge/shown_path.h"
#include "testing/hand_over.h"
#include "testing/recording_app.h"
#include "testing/temp_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Runs the test from `dir`, as the running instance's own folder.
class InFolder {
 public:
  explicit InFolder(const fs::path& dir) : before_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~InFolder() { fs::current_path(before_); }

 private:
  fs::path before_;
};

TEST(ResolveLaterArguments, JoinsRelativeArgumentsToTheLaterStartsFolder) {
  testing::TempDir dir;
  const std::string folder = dir.path().string();
  const std::string absolute = (dir.path() / "abs.kvpack").string();
  struct Case {
    std::vector<std::string> arguments;
    std::string folder;
    std::vector<std::string> resolved;
  } cases[] = {
      {{"prog", "Fire.kvpack", absolute, "sub/My|Fades.kvpack"},
       folder,
       {"prog", (dir.path() / "Fire.kvpack").string(), absolute,
        (dir.path() / "sub/My|Fades.kvpack").string()}},
      // Argument 0 is never changed.
      {{"relative/prog"}, folder, {"relative/prog"}},
      // An unknown folder: only what names the same file anywhere stays.
      {{"prog", "Fire.kvpack", absolute}, "", {"prog", absolute}},
      {{"prog", "Fire.kvpack", absolute}, "not/absolute", {"prog", absolute}},
      {{}, folder, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolve_later_arguments(c.arguments, c.folder), c.resolved)
        << c.folder << " " << c.arguments.size();
}

TEST(OnSecondInstance, TestsRelativePathsInTheLaterStartsFolder) {
  testing::TempDir mine, theirs;
  // The same name in both folders: only the later start's file is meant.
  mine.write("Fire.kvpack", "mine");
  mine.write("Only here.kvpack", "mine");
  const std::string fire = theirs.write("Fire.kvpack", "theirs").string();
  const std::string bar = theirs.write("My|Fades.kvpack", "theirs").string();
  InFolder here(mine.path());

  auto app = std::make_shared<testing::RecordingApp>();
  testing::hand_over(
      app, {"prog", "Fire.kvpack", "Only here.kvpack", bar, "notes.txt"},
      theirs.path().string());
  EXPECT_EQ(app->payloads("open-files"),
            std::vector<std::string>{json_string_array({fire, bar})});
  EXPECT_EQ(app->show_main_calls, 1);

  // Without a working folder nothing relative is taken from this one.
  auto unknown = std::make_shared<testing::RecordingApp>();
  testing::hand_over(unknown, {"prog", "Fire.kvpack"}, "");
  EXPECT_TRUE(unknown->payloads("open-files").empty());
  EXPECT_EQ(unknown->show_main_calls, 1);
}

constexpr char kLatin1Name[] = "Caf\xE9.kvpack";         // é in Latin-1
constexpr char kShownName[] = "Caf\xEF\xBF\xBD.kvpack";  // as the page shows it

using std::chrono::milliseconds;

// Every folder listing of find_shown_path waits until open() (at most
// 10 s, so that a listing made by the thread that should open it fails
// the test instead of hanging it), and is recorded: where it ran, and
// whether it was let through in time.
class HeldListings {
 public:
  HeldListings() {
    observe_folder_listing([this](const fs::path&) {
      std::unique_lock lock(mu_);
      threads_.push_back(std::this_thread::get_id());
      in_time_.push_back(opened_cv_.wait_for(lock, milliseconds(10'000),
                                             [this] { return opened_; }));
    });
  }
  ~HeldListings() { observe_folder_listing(nullptr); }

  void open() {
    std::lock_guard lock(mu_);
    opened_ = true;
    opened_cv_.notify_all();
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mu_);
    return threads_;
  }
  std::vector<bool> in_time() {
    std::lock_guard lock(mu_);
    return in_time_;
  }

 private:
  std::mutex mu_;
  std::condition_variable opened_cv_;
  bool opened_ = false;
  std::vector<std::thread::id> threads_;
  std::vector<bool> in_time_;
};

// A hand-over's call, and the future of its end.
std::future<void> start_hand_over(
    const std::shared_ptr<testing::RecordingApp>& app,
    const std::vector<std::string>& arguments, const std::string& folder) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  on_second_instance(app, arguments, folder, [done] { done->set_value(); });
  return finished;
}

// A name shown with U+FFFD is found again by listing its folder, which may
// be a slow network folder: the window comes back at once, and the listing
// runs elsewhere while the calling (UI) thread goes on.
TEST(OnSecondInstance, ListsFoldersAwayFromTheCallingThread) {
  testing::TempDir dir;
  dir.write(kLatin1Name, "x");
  const std::string shown = dir.path().string() + "/" + kShownName;
  HeldListings listings;
  auto app = std::make_shared<testing::RecordingApp>();

  std::future<void> done =
      start_hand_over(app, {"prog", kShownName}, dir.path().string());
  // Returned while its listing is held.
  EXPECT_EQ(app->show_main_calls, 1);
  EXPECT_TRUE(app->events().empty());
  listings.open();
  ASSERT_EQ(done.wait_for(milliseconds(20'000)), std::future_status::ready);

  ASSERT_FALSE(listings.threads().empty()) << "no folder was listed";
  for (std::thread::id id : listings.threads())
    EXPECT_NE(id, std::this_thread::get_id()) << "listed on the UI thread";
  for (bool in_time : listings.in_time()) EXPECT_TRUE(in_time);
  EXPECT_EQ(app->payloads("open-files"),
            std::vector<std::string>{json_string_array({shown})});
}

// Two hand-overs in a row reach the page in the order they came, even when
// the first takes longer to look at.
TEST(OnSecondInstance, HandOversKeepTheirOrder) {
  testing::TempDir dir;
  dir.write(kLatin1Name, "x");
  const std::string plain = dir.write("plain.kvpack", "x").string();
  const std::string shown = dir.path().string() + "/" + kShownName;
  HeldListings listings;
  auto app = std::make_shared<testing::RecordingApp>();

  std::future<void> first =
      start_hand_over(app, {"prog", kShownName}, dir.path().string());
  std::future<void> second = start_hand_over(app, {"prog", plain}, "");
  // The second lists nothing, yet waits for the first.
  EXPECT_EQ(second.wait_for(milliseconds(300)), std::future_status::timeout)
      << "the second hand-over was sent while the first was looked at";
  listings.open();
  ASSERT_EQ(first.wait_for(milliseconds(20'000)), std::future_status::ready);
  ASSERT_EQ(second.wait_for(milliseconds(20'000)), std::future_status::ready);
  EXPECT_EQ(app->payloads("open-files"),
            (std::vector<std::string>{json_string_array({shown}),
                                      json_string_array({plain})}));
}

}  // namespace
}  // namespace kv
