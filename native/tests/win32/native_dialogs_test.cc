// The confirm command's task dialog under the system's own dialog code:
// the caption, the content, the two buttons in order, and which of them (or
// the close box) closed it.
#include "shell/win32/native_dialogs.h"

#include <windows.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace kv {
namespace {

struct Shown {
  HWND dialog = nullptr;
  std::vector<HWND> buttons;
  std::wstring text;  // every child's text, one a line
};

// Waits for this process's visible window titled `title` and reads it.
Shown wait_for_dialog(const wchar_t* title) {
  Shown shown;
  for (int i = 0; i < 300 && !shown.dialog; ++i) {
    HWND w = FindWindowW(nullptr, title);
    DWORD pid = 0;
    if (w) GetWindowThreadProcessId(w, &pid);
    if (w && pid == GetCurrentProcessId() && IsWindowVisible(w))
      shown.dialog = w;
    else
      Sleep(50);
  }
  if (!shown.dialog) return shown;
  EnumChildWindows(
      shown.dialog,
      [](HWND child, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Shown*>(p);
        wchar_t text[1024] = {}, kind[64] = {};
        GetWindowTextW(child, text, 1024);
        GetClassNameW(child, kind, 64);
        s->text += std::wstring(text) + L"\n";
        if (std::wstring(kind) == L"Button" && IsWindowVisible(child))
          s->buttons.push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&shown));
  return shown;
}

std::wstring text_of(HWND w) {
  wchar_t text[256] = {};
  GetWindowTextW(w, text, 256);
  return text;
}

// What a click on `button` tells its dialog.
void press(HWND dialog, HWND button) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
               reinterpret_cast<LPARAM>(button));
}

MessageDialogSpec question() {
  return {"Delete pack", "Delete \"Smooth Fades\" from this computer?",
          "Delete", "Cancel"};
}

TEST(NativeDialogsTest, ConfirmAnswersWhichButtonClosedIt) {
  enum class Close { kFirst, kSecond, kCloseBox };
  struct Case {
    Close close;
    MessageAnswer answer;
  };
  const Case cases[] = {
      {Close::kFirst, MessageAnswer::kOk},
      {Close::kSecond, MessageAnswer::kCancel},
      {Close::kCloseBox, MessageAnswer::kClosed},
  };
  for (const Case& c : cases) {
    std::packaged_task<MessageAnswer()> task(
        [] { return run_message_dialog(question()); });
    std::future<MessageAnswer> answer = task.get_future();
    std::thread runner(std::move(task));

    Shown shown = wait_for_dialog(L"Delete pack");
    ASSERT_NE(shown.dialog, nullptr);
    EXPECT_NE(shown.text.find(L"Delete \"Smooth Fades\" from this computer?"),
              std::wstring::npos);
    ASSERT_EQ(shown.buttons.size(), 2u);
    // In the order given: the caller's word, then "Cancel". (Windows shows
    // that order left to right; Wine lays custom buttons out mirrored, so
    // their creation order is what is checked here.)
    HWND left = shown.buttons[0];
    HWND right = shown.buttons[1];
    EXPECT_EQ(text_of(left), L"Delete");
    EXPECT_EQ(text_of(right), L"Cancel");

    switch (c.close) {
      case Close::kFirst:
        press(shown.dialog, left);
        break;
      case Close::kSecond:
        press(shown.dialog, right);
        break;
      case Close::kCloseBox:
        PostMessageW(shown.dialog, WM_CLOSE, 0, 0);
        break;
    }
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)),
              std::future_status::ready);
    EXPECT_EQ(answer.get(), c.answer);
    runner.join();
  }
}

}  // namespace
}  // namespace kv
