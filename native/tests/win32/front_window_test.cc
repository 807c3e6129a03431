// Which window a later start brings to the front: the dialog that the
// window has open (it disables the window), else the window.
#include "shell/win32/front_window.h"

#include "gtest/gtest.h"

namespace kv {
namespace {

class FrontWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"kv-front-window-test";
    RegisterClassW(&wc);
    main_ = make(L"main", WS_OVERLAPPEDWINDOW, nullptr);
    ShowWindow(main_, SW_SHOW);
  }
  // The windows go with the test's process: destroying one costs Wine two
  // seconds under a display without a window manager.
  static HWND make(const wchar_t* title, DWORD style, HWND owner) {
    return CreateWindowExW(0, L"kv-front-window-test", title, style, 10, 10,
                           300, 200, owner, nullptr, GetModuleHandleW(nullptr),
                           nullptr);
  }
  // An owned dialog-like popup, as a task dialog is: shown without being
  // activated, its owner disabled.
  void open_dialog(int show) {
    dialog_ = make(L"dialog", WS_POPUP | WS_CAPTION, main_);
    EnableWindow(main_, FALSE);
    ShowWindow(dialog_, show);
  }

  HWND main_ = nullptr;
  HWND dialog_ = nullptr;
};

// One test for the three kinds of dialog: each test's first window costs
// Wine seconds.
TEST_F(FrontWindowTest, TheDialogElseTheWindow) {
  EXPECT_EQ(front_window(main_), main_);

  // Hidden: nothing to give the keyboard to.
  open_dialog(SW_HIDE);
  EXPECT_EQ(front_window(main_), main_);

  // Shown without ever becoming active (as Wine shows a task dialog).
  ShowWindow(dialog_, SW_SHOWNOACTIVATE);
  ASSERT_EQ(GetLastActivePopup(main_), main_);
  EXPECT_EQ(front_window(main_), dialog_);

  // The one active last.
  HWND second = make(L"second", WS_POPUP | WS_CAPTION, main_);
  ShowWindow(second, SW_SHOW);
  SetActiveWindow(second);
  SetActiveWindow(dialog_);
  EXPECT_EQ(GetLastActivePopup(main_), dialog_);
  EXPECT_EQ(front_window(main_), dialog_);
}

TEST_F(FrontWindowTest, BroughtToTheFrontWithTheKeyboard) {
  open_dialog(SW_SHOWNOACTIVATE);
  HWND other = make(L"other", WS_OVERLAPPEDWINDOW, nullptr);
  ShowWindow(other, SW_SHOW);
  SetForegroundWindow(other);
  ShowWindow(main_, SW_MINIMIZE);
  bring_to_front(main_);
  EXPECT_FALSE(IsIconic(main_));
  EXPECT_EQ(GetForegroundWindow(), dialog_);
  EXPECT_EQ(GetActiveWindow(), dialog_);
}

}  // namespace
}  // namespace kv
