#pragma once

#include <chrono>
#include <cstdint>

#include "common/clock.hpp"

namespace zarn::app {

using Instant = std::chrono::steady_clock::time_point;

// The time a transition happens at, read once by the loop and handed in: the monotonic instant
// for intervals, the wall clock for Unix stamps, and the local calendar day for daily counts.
struct AppTime {
  Instant steady;
  std::chrono::system_clock::time_point wall;
  std::int64_t local_day = 0;  // days since 1970-01-01 in the local time zone
};

// Reads `clock` and the local time zone.
AppTime app_time_now(const Clock& clock);

// The local calendar day of a wall-clock time (days since 1970-01-01, local time zone).
std::int64_t local_day_of(std::chrono::system_clock::time_point wall);

}  // namespace zarn::app
