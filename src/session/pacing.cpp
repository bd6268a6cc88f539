/*
 * Pure helpers turning the shared active-display and network-pressure values into a capture loop's
 * timing and its role-change log line.
 */
#include "session/pacing.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "session/shared_values.hpp"

namespace zarn::session {

PacingDecision decide_pacing(std::uint32_t display_index, std::uint64_t active_display, std::uint64_t network_pressure) {
  const bool active = active_display == kAllDisplays || active_display == display_index;
  // A background display gets 500 ms as both base and effective interval; pressure is ignored.
  if (!active) return {false, kBackgroundInterval, kBackgroundInterval};
  std::chrono::milliseconds effective = kActiveInterval;
  // The floors only raise the interval: 33 ms becomes 67 when constrained and 100 when severe; any
  // other pressure value leaves 33.
  if (network_pressure == kPressureConstrained) effective = std::max(effective, kConstrainedFloor);
  if (network_pressure == kPressureSevere) effective = std::max(effective, kSevereFloor);
  return {true, kActiveInterval, effective};
}

std::chrono::nanoseconds pass_sleep(std::chrono::nanoseconds elapsed, std::chrono::milliseconds effective) {
  // With a 33 ms interval and 20 ms elapsed, the sleep is 13 ms.
  return elapsed < effective ? std::chrono::nanoseconds(effective) - elapsed : std::chrono::nanoseconds::zero();
}

std::uint64_t keepalive_fps(std::chrono::milliseconds base) {
  const auto ms = base.count();
  // 33 ms gives 1000 / 33 = 30 fps and 500 ms gives 2; above 1000 ms the quotient is 0 and is
  // raised to 1.
  return ms <= 0 ? 1 : std::max<std::uint64_t>(1, 1000 / static_cast<std::uint64_t>(ms));
}

std::string role_change_line(std::uint32_t display_index, std::uint64_t active_display) {
  if (active_display == kAllDisplays) {
    return fmt::format("Display {} role changed: All Displays (technician-selected index=all)", display_index);
  }
  const char* role = active_display == display_index ? "active (focused)" : "thumbnail (background)";
  return fmt::format("Display {} role changed: {} (technician-selected index={})", display_index, role, active_display);
}

}  // namespace zarn::session
