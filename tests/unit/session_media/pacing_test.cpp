/*
 * Checks the pacing decisions for one display: its frame interval from its role and the network
 * pressure, the sleep left in a pass, the keepalive rate, and the role-change log text.
 */
#include <gtest/gtest.h>

#include "session/pacing.hpp"
#include "session/shared_values.hpp"

namespace zarn::session {
namespace {

using namespace std::chrono_literals;

// A display is active when its index equals active_display or when all displays are selected;
// active displays get 33 ms and inactive ones 500 ms. Pressure 1 and 2 stretch the active interval
// to 67 ms and 100 ms, an unknown level such as 7 keeps the base, and inactive displays ignore
// pressure.
TEST(Pacing, IntervalsFollowRoleAndNetworkPressure) {
  struct Case {
    std::uint32_t index;
    std::uint64_t active_display;
    std::uint64_t pressure;
    bool active;
    std::chrono::milliseconds base, effective;
  };
  // The last case shows an active_display just past the 32-bit range does not match display 0.
  const Case cases[] = {
      {1, 1, 0, true, 33ms, 33ms},        {1, 1, 1, true, 33ms, 67ms},
      {1, 1, 2, true, 33ms, 100ms},       {1, 1, 7, true, 33ms, 33ms},
      {0, 1, 0, false, 500ms, 500ms},     {0, 1, 2, false, 500ms, 500ms},
      {0, kAllDisplays, 0, true, 33ms, 33ms}, {5, kAllDisplays, 2, true, 33ms, 100ms},
      {0, 4294967296u, 0, false, 500ms, 500ms},
  };
  for (const Case& c : cases) {
    const PacingDecision decision = decide_pacing(c.index, c.active_display, c.pressure);
    EXPECT_EQ(decision.active, c.active) << c.index << " " << c.active_display << " " << c.pressure;
    EXPECT_EQ(decision.base, c.base);
    EXPECT_EQ(decision.effective, c.effective);
  }
}

// The sleep is the interval minus the time already spent, floored at 0; for example 33 − 12 = 21
// ms, and an overrun of 80 ms sleeps 0.
TEST(Pacing, SleepsTheRemainderOrYields) {
  EXPECT_EQ(pass_sleep(0ms, 33ms), 33ms);
  EXPECT_EQ(pass_sleep(12ms, 33ms), 21ms);
  EXPECT_EQ(pass_sleep(33ms, 33ms), 0ms);
  EXPECT_EQ(pass_sleep(80ms, 33ms), 0ms);
}

// 1000 ms divided by the interval gives 30 for 33 ms and 2 for 500 ms; 2000 ms gives 1 rather than
// 0, so the rate never drops to zero for these intervals.
TEST(Pacing, KeepaliveRateAndRoleLines) {
  EXPECT_EQ(keepalive_fps(33ms), 30u);
  EXPECT_EQ(keepalive_fps(500ms), 2u);
  EXPECT_EQ(keepalive_fps(2000ms), 1u);
  EXPECT_EQ(role_change_line(0, kAllDisplays), "Display 0 role changed: All Displays (technician-selected index=all)");
  EXPECT_EQ(role_change_line(1, 1), "Display 1 role changed: active (focused) (technician-selected index=1)");
  EXPECT_EQ(role_change_line(0, 1), "Display 0 role changed: thumbnail (background) (technician-selected index=1)");
}

}  // namespace
}  // namespace zarn::session
