#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zarn::session {

// Pass intervals of a capture loop.
inline constexpr std::chrono::milliseconds kActiveInterval{33};
inline constexpr std::chrono::milliseconds kBackgroundInterval{500};
inline constexpr std::chrono::milliseconds kConstrainedFloor{67};
inline constexpr std::chrono::milliseconds kSevereFloor{100};

struct PacingDecision {
  bool active = false;
  // The display's own rate: keepalive re-sends follow it.
  std::chrono::milliseconds base{};
  // `base` slowed down by network pressure: the pass interval and the first sample's duration.
  std::chrono::milliseconds effective{};
};

// A display is active when the technician views it or "All Displays"; only an active display
// is slowed down by network pressure (1 constrained, 2 severe).
PacingDecision decide_pacing(std::uint32_t display_index, std::uint64_t active_display, std::uint64_t network_pressure);

// How long to sleep after a pass that took `elapsed`: the rest of the interval, or zero
// (yield once and go on) when the pass overran it.
std::chrono::nanoseconds pass_sleep(std::chrono::nanoseconds elapsed, std::chrono::milliseconds effective);

// Frames per second an idle desktop is re-sent at: 1000 / base in whole milliseconds, at least 1.
std::uint64_t keepalive_fps(std::chrono::milliseconds base);

// "Display {} role changed: {} (technician-selected index={})".
std::string role_change_line(std::uint32_t display_index, std::uint64_t active_display);

}  // namespace zarn::session
