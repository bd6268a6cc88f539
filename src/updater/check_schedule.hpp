#pragma once

#include <chrono>
#include <optional>

namespace zarn::updater {

// Automatic checks: one at start, then at most every 6 hours.
inline constexpr std::chrono::hours kUpdateCheckInterval{6};

// Whether the window's frame loop should start an update check now: none has started yet, or the
// last one started at least kUpdateCheckInterval ago. Pure; the caller passes its clock's time.
// Header-only so the window's state library uses this very rule without linking the updater.
inline bool update_check_due(std::optional<std::chrono::steady_clock::time_point> last_check_at,
                             std::chrono::steady_clock::time_point now) {
  return !last_check_at || now - *last_check_at >= kUpdateCheckInterval;
}

}  // namespace zarn::updater
