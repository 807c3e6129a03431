// The window's sizes on scaled screens: the process is per-monitor aware,
// and the configured logical sizes become the screen's pixels.
#include "shell/win32/dpi.h"

#include <vector>

#include "gtest/gtest.h"

namespace kv {
namespace {

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_APPWINDOW;

// Stand-ins for the system's two calls: what they were asked, and what
// they answer.
struct Asked {
  std::vector<intptr_t> contexts;
  int system_aware = 0;
  BOOL context_answer = TRUE;
};
Asked asked;
BOOL WINAPI set_context(HANDLE context) {
  asked.contexts.push_back(reinterpret_cast<intptr_t>(context));
  return asked.context_answer;
}
BOOL WINAPI set_system_aware() {
  ++asked.system_aware;
  return TRUE;
}

TEST(DpiTest, PerMonitorVersionTwoElseSystemAware) {
  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 is -4.
  asked = {};
  EXPECT_EQ(make_process_dpi_aware({&set_context, &set_system_aware}),
            DpiAwareness::kPerMonitorV2);
  EXPECT_EQ(asked.contexts, std::vector<intptr_t>{-4});
  EXPECT_EQ(asked.system_aware, 0);

  // Windows 10 before 1703 refuses version 2.
  asked = {};
  asked.context_answer = FALSE;
  EXPECT_EQ(make_process_dpi_aware({&set_context, &set_system_aware}),
            DpiAwareness::kSystem);
  EXPECT_EQ(asked.contexts, std::vector<intptr_t>{-4});
  EXPECT_EQ(asked.system_aware, 1);

  // Before 1607 there is no context call at all.
  asked = {};
  EXPECT_EQ(make_process_dpi_aware({nullptr, &set_system_aware}),
            DpiAwareness::kSystem);
  EXPECT_EQ(asked.system_aware, 1);
}

TEST(DpiTest, TheSystemsOwnCallsAreFound) {
  DpiAwarenessCalls calls = system_dpi_awareness_calls();
  EXPECT_NE(calls.set_context, nullptr);
  EXPECT_NE(calls.set_system_aware, nullptr);
}

TEST(DpiTest, LogicalPixelsScaleWithTheScreen) {
  EXPECT_EQ(scale_for_dpi(1040, 96), 1040);
  EXPECT_EQ(scale_for_dpi(1040, 120), 1300);  // 125 %
  EXPECT_EQ(scale_for_dpi(760, 144), 1140);   // 150 %
  EXPECT_EQ(scale_for_dpi(761, 120), 951);    // 951.25
  EXPECT_EQ(scale_for_dpi(560, 192), 1120);   // 200 %

  // At 100 % the frame is what the system adds to the client area.
  RECT plain{0, 0, 1040, 760};
  AdjustWindowRectEx(&plain, kStyle, FALSE, kExStyle);
  SIZE at96 = outer_size_for_dpi(1040, 760, kStyle, kExStyle, 96);
  EXPECT_EQ(at96.cx, plain.right - plain.left);
  EXPECT_EQ(at96.cy, plain.bottom - plain.top);

  // Scaled, the client area is the scaled size and the frame no thinner.
  SIZE at144 = outer_size_for_dpi(1040, 760, kStyle, kExStyle, 144);
  EXPECT_GE(at144.cx - 1560, at96.cx - 1040);
  EXPECT_GE(at144.cy - 1140, at96.cy - 760);
  EXPECT_LT(at144.cx - 1560, 3 * (at96.cx - 1040) + 8);
}

TEST(DpiTest, CentredInTheWorkAreaWithTheTitleBarOnScreen) {
  struct Case {
    SIZE outer;
    RECT work;
    RECT placed;
  };
  const Case cases[] = {
      {{1056, 799}, {0, 0, 1280, 984}, {112, 92, 1168, 891}},
      // A second monitor to the left, above the primary's top.
      {{1056, 799}, {-1920, -200, 0, 880}, {-1488, -60, -432, 739}},
      // Larger than the screen: the top-left corner stays on it.
      {{1576, 1179}, {0, 0, 1366, 728}, {0, 0, 1576, 1179}},
      {{1576, 600}, {100, 40, 1466, 768}, {100, 104, 1676, 704}},
  };
  for (const Case& c : cases) {
    RECT r = centred_in(c.outer, c.work);
    EXPECT_EQ(r.left, c.placed.left);
    EXPECT_EQ(r.top, c.placed.top);
    EXPECT_EQ(r.right, c.placed.right);
    EXPECT_EQ(r.bottom, c.placed.bottom);
  }
}

}  // namespace
}  // namespace kv
