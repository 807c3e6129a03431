/*
 * Tests command dispatch through a CallRecorder over a RecordingApp. Command names match exactly,
 * and a bad argument is rejected, naming its key and command, before any body runs. Startup files
 * are handed out once, and dialog answers map to JSON. Slow bodies run at the same time and answer
 * in the order they finish. open_url resolves null for every address, while only some of those
 * addresses reach the system's handler.
 */
#include "bridge/command_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "testing/call_recorder.h"
#include "testing/recording_app.h"
#include "testing/temp_dir.h"

namespace kv {
namespace {

using testing::CallRecorder;

// Builds a context from the app and a shared StartupFiles list, empty by default.
CommandContext make_ctx(std::shared_ptr<AppHandle> app,
                        std::vector<std::string> files = {}) {
  return {std::move(app), std::make_shared<StartupFiles>(std::move(files))};
}

TEST(Dispatch, UnknownNamesAreNotHandled) {
  CallRecorder calls(make_ctx(std::make_shared<testing::RecordingApp>()));
  // Differences in case, spaces or length all miss, and call() returns false for an unhandled
  // name.
  for (const char* name :
       {"Open_url", "open_url ", " list_packs", "LIST_PACKS", "list", ""})
    EXPECT_FALSE(calls.call(name)) << name;
  // The not-found text comes back as a JSON string.
  EXPECT_EQ(command_not_found("Open_url"), "\"Command Open_url not found\"");
}

TEST(Dispatch, ArgumentErrorsNameKeyAndCommand) {
  testing::TempDir dir;
  // LOCALAPPDATA points into the temp folder, so any data-folder lookup stays there.
  testing::ScopedEnv env("LOCALAPPDATA", dir.path().c_str());
  auto app = std::make_shared<testing::RecordingApp>();
  CallRecorder calls(make_ctx(app));
  // The delete_pack case sends "Id", showing that keys are matched case-sensitively.
  struct Case {
    std::string name, args, rejection;
  } cases[] = {
      {"open_url", "{}",
       "invalid args `url` for command `open_url`: command open_url missing "
       "required key url"},
      {"confirm", R"({"title":"t","message":"m"})",
       "invalid args `ok` for command `confirm`: command confirm missing "
       "required key ok"},
      {"install_pack", R"({"path":5,"key":"k1"})",
       "invalid args `path` for command `install_pack`: invalid type: "
       "integer `5`, expected a string"},
      {"install_pack", R"({"path":null})",
       "invalid args `path` for command `install_pack`: invalid type: null, "
       "expected a string"},
      // The first failing argument ends the decoding.
      {"confirm", R"({"title":1,"message":2})",
       "invalid args `title` for command `confirm`: invalid type: integer "
       "`1`, expected a string"},
      {"delete_pack", R"({"Id":"a"})",
       "invalid args `id` for command `delete_pack`: command delete_pack "
       "missing required key id"},
  };
  // Each rejection is reported unresolved, as a JSON string holding the whole message.
  for (const auto& c : cases) {
    auto a = calls.call_and_wait(c.name, c.args);
    EXPECT_FALSE(a.resolved) << c.name << " " << c.args;
    EXPECT_EQ(a.json, "\"" + c.rejection + "\"") << c.args;
  }
  // No body ran: no dialog, no progress.
  EXPECT_TRUE(app->message_dialogs.empty());
  EXPECT_TRUE(app->events().empty());
}

TEST(Dispatch, StartupFilesAreHandedOverOnce) {
  CallRecorder calls(make_ctx(std::make_shared<testing::RecordingApp>(),
                              {"/a/X.kvpack", "/a/\"q\".kvpack"}));
  // Arguments are ignored. The second call gets "[]" because the list was already handed out.
  auto first = calls.call_and_wait("startup_files", R"({"ignored":1})");
  EXPECT_TRUE(first.resolved);
  // The quote inside a path is escaped in the JSON.
  EXPECT_EQ(first.json, R"(["/a/X.kvpack","/a/\"q\".kvpack"])");
  EXPECT_EQ(calls.call_and_wait("startup_files").json, "[]");
}

TEST(Dispatch, DialogCommandsWithoutUserAnswerEmpty) {
  auto app = std::make_shared<testing::RecordingApp>();
  CallRecorder calls(make_ctx(app));
  // With no paths chosen, pick_packs resolves to an empty array.
  EXPECT_EQ(calls.call_and_wait("pick_packs").json, "[]");
  // The byte 0xFF is not valid UTF-8, so it reaches the page as U+FFFD (EF BF BD).
  app->dialog_paths =
      std::vector<std::filesystem::path>{"/p/a.kvpack", "/p/b\xFF.txt"};
  EXPECT_EQ(calls.call_and_wait("pick_packs").json,
            "[\"/p/a.kvpack\",\"/p/b\xEF\xBF\xBD.txt\"]");
  // Both calls opened a dialog, and each was given the same title, filter and extension.
  ASSERT_EQ(app->open_dialogs.size(), 2u);
  EXPECT_EQ(app->open_dialogs[0].title, "Add Kestrova packs");
  EXPECT_EQ(app->open_dialogs[0].filter_name, "Kestrova packs");
  EXPECT_EQ(app->open_dialogs[0].extensions,
            std::vector<std::string>{"kvpack"});

  // Only kOk gives true; both cancelling and closing the dialog give false.
  for (auto [answer, json] : {std::pair{MessageAnswer::kOk, "true"},
                              {MessageAnswer::kCancel, "false"},
                              {MessageAnswer::kClosed, "false"}}) {
    app->message_answer = answer;
    EXPECT_EQ(calls
                  .call_and_wait("confirm",
                                 R"({"title":"T","message":"M","ok":"Delete"})")
                  .json,
              json);
  }
  // The cancel label is "Cancel" even though the command names only the OK label.
  EXPECT_EQ(app->message_dialogs.back().ok_label, "Delete");
  EXPECT_EQ(app->message_dialogs.back().cancel_label, "Cancel");
  EXPECT_EQ(app->message_dialogs.back().title, "T");
  EXPECT_EQ(app->message_dialogs.back().message, "M");
}

// An app whose confirm dialogs stay open until the test lets them close.
class GatedApp : public testing::RecordingApp {
 public:
  // Each dialog counts itself as open, then blocks until its title is released. "slow" answers
  // kOk, and every other title answers kCancel.
  MessageAnswer show_message_dialog(const MessageDialogSpec& spec) override {
    std::unique_lock lock(mu_);
    ++open_;
    // notify_all wakes both wait_open and the other blocked dialogs, which then recheck their own
    // conditions.
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_.count(spec.title) > 0; });
    return spec.title == "slow" ? MessageAnswer::kOk : MessageAnswer::kCancel;
  }
  // Blocks until at least n dialogs have opened.
  void wait_open(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_ >= n; });
  }
  void release(const std::string& title) {
    std::lock_guard lock(mu_);
    released_.insert(title);
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int open_ = 0;
  std::set<std::string> released_;
};

TEST(Dispatch, SlowBodiesRunTogetherAndAnswerInFinishingOrder) {
  auto app = std::make_shared<GatedApp>();
  CallRecorder calls(make_ctx(app));
  ASSERT_TRUE(calls.call("confirm", R"({"title":"slow","message":"","ok":"a"})",
                         "slow"));
  ASSERT_TRUE(calls.call(
      "confirm", R"({"title":"quick","message":"","ok":"b"})", "quick"));
  // If bodies ran one at a time, "quick" would never open while "slow" blocks, and this wait would
  // never return.
  app->wait_open(2);  // both bodies are running at once
  app->release("quick");
  // The first answer must be "quick", even though it was sent second.
  auto first = calls.wait_for(1);
  EXPECT_EQ(first[0].call, "quick");
  app->release("slow");
  auto both = calls.wait_for(2);
  EXPECT_EQ(both[1].call, "slow");
  // "slow" answers kOk, which confirm resolves as "true".
  EXPECT_EQ(both[1].json, "true");
}

TEST(Dispatch, OpenUrlResolvesNullForAnyAddress) {
  testing::TempDir dir;
  // A stand-in for the system's handler records what it was asked to open.
  auto opener =
      dir.write("bin/xdg-open", "#!/bin/sh\necho \"$1\" >> \"$0.log\"\n");
  // The script must be executable for PATH lookup to run it.
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  // The temp bin folder comes first in PATH, so "xdg-open" resolves to the script.
  std::string path = (dir.path() / "bin").string() + ":/usr/bin:/bin";
  testing::ScopedEnv env("PATH", path.c_str());
  testing::ScopedEnv data("LOCALAPPDATA", dir.path().c_str());
  CallRecorder calls(make_ctx(std::make_shared<testing::RecordingApp>()));
  for (const char* url :
       {"HTTPS://upper.example", "mailto:a@b.c", "file:///etc/passwd", "x",
        "http://127.0.0.1:1/ok", "https://127.0.0.1:2/ok"}) {
    auto a = calls.call_and_wait("open_url",
                                 std::string(R"({"url":")") + url + "\"}");
    EXPECT_TRUE(a.resolved);
    EXPECT_EQ(a.json, "null");
  }
  auto folder = calls.call_and_wait("open_packs_folder");
  EXPECT_EQ(folder.json, "null");
  // open_packs_folder creates the packs folder under LOCALAPPDATA before opening it.
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "Kestrova/packs"));
  // The handler runs detached; give it a moment to write its log.
  std::string log;
  // Polls for up to 200 × 10 ms = 2 s until three lines are logged.
  for (int i = 0; i < 200; ++i) {
    log = testing::read_file(dir.path() / "bin/xdg-open.log");
    if (std::count(log.begin(), log.end(), '\n') >= 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // Sorted, because detached handlers may finish in any order.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       (dir.path() / "Kestrova/packs").string(),
                       "http://127.0.0.1:1/ok", "https://127.0.0.1:2/ok"}));
}

}  // namespace
}  // namespace kv
