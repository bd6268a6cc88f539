// The log throttles: which occurrences get a line, and how often a repeating failure is reported.
#include "common/log_throttle.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "common/clock.hpp"

namespace zarn {
namespace {

// Lists the 1-based occurrence numbers up to up_to that the rule admits, calling admits() directly
// so the rule's own counter is not involved.
std::vector<std::uint64_t> admitted(const EveryNth& rule, std::uint64_t up_to) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t n = 1; n <= up_to; ++n) {
    if (rule.admits(n)) out.push_back(n);
  }
  return out;
}

TEST(EveryNth, WhichOccurrencesGetALine) {
  struct Case {
    const char* name;
    EveryNth rule;
    std::uint64_t up_to;
    std::vector<std::uint64_t> lines;
  };
  // first_then_every(3, 50) admits 1 to 3 and then multiples of 50, not 53;
  // powers_of_ten_then_every(1000) admits 1, 10, 100 and then each multiple of 1000.
  const Case cases[] = {
      {"once", EveryNth::once(), 1000, {1}},
      {"first three, then every 50th", EveryNth::first_then_every(3, 50), 160, {1, 2, 3, 50, 100, 150}},
      {"first, then every 500th", EveryNth::first_then_every(1, 500), 1500, {1, 500, 1000, 1500}},
      {"1, 10, 100, then every 1000th", EveryNth::powers_of_ten_then_every(1000), 5000, {1, 10, 100, 1000, 2000, 3000, 4000, 5000}},
  };
  for (const Case& c : cases) EXPECT_EQ(admitted(c.rule, c.up_to), c.lines) << c.name;
}

TEST(EveryNth, NextCountsItsOwnOccurrences) {
  // next() keeps its own count: with (2, 4) it admits occurrences 1, 2, 4 and 8.
  EveryNth rule = EveryNth::first_then_every(2, 4);
  std::vector<bool> lines;
  for (int i = 0; i < 8; ++i) lines.push_back(rule.next());
  EXPECT_EQ(lines, (std::vector<bool>{true, true, false, true, false, false, false, true}));
}

TEST(AtMostEvery, OneLinePerMinuteOfFailures) {
  ManualClock clock;
  AtMostEvery throttle(std::chrono::seconds(60));
  int lines = 0;
  // A server failing every 2 s for 3 minutes.
  for (int tick = 0; tick < 90; ++tick) {
    // Ticks fall at 0, 2, ... 178 s; admissions happen at 0, 60 and 120 s, giving three lines.
    if (throttle.admit(clock.steady_now())) ++lines;
    clock.advance(std::chrono::seconds(2));
  }
  EXPECT_EQ(lines, 3);
}

TEST(AtMostEvery, AdmitsExactlyAtSixtySeconds) {
  ManualClock clock;
  AtMostEvery throttle(std::chrono::seconds(60));
  EXPECT_TRUE(throttle.admit(clock.steady_now()));
  clock.advance(std::chrono::seconds(59) + std::chrono::milliseconds(999));
  EXPECT_FALSE(throttle.admit(clock.steady_now()));
  clock.advance(std::chrono::milliseconds(1));
  // Exactly 60 s after the last admission is due; that admission restarts the window, so an
  // immediate second call is refused.
  EXPECT_TRUE(throttle.admit(clock.steady_now()));
  EXPECT_FALSE(throttle.admit(clock.steady_now()));
}

TEST(AtMostEvery, ResetAdmitsTheNextFailureAtOnce) {
  ManualClock clock;
  AtMostEvery throttle(std::chrono::seconds(60));
  EXPECT_TRUE(throttle.admit(clock.steady_now()));
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(throttle.admit(clock.steady_now()));
  // reset() forgets the last admission, so the next call is admitted only 1 s after the previous
  // line.
  throttle.reset();
  EXPECT_TRUE(throttle.admit(clock.steady_now()));
}

}  // namespace
}  // namespace zarn
