#pragma once

#include <chrono>
#include <optional>

namespace zarn::updater {

// Automatic checks: one at start, then at most every 6 hours.
inline constexpr std::chrono::hours kUpdateCheckInterval{6};

// Whether the window's frame loop should start an update check now: none has started yet, or the
// last one started at least kUpdateCheckInterval ago. Pure; the caller passes its clock's time.
bool update_check_due(std::optional<std::chrono::steady_clock::time_point> last_check_at,
                      std::chrono::steady_clock::time_point now);

}  // namespace zarn::updater
