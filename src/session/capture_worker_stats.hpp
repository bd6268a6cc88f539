#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "session/frame_send.hpp"

namespace zarn::session {

// Capture-side counters of one capture loop (its thread only).
struct CaptureCounters {
  std::uint64_t captured = 0;
  std::uint64_t capture_errors = 0;
  std::uint64_t keepalive_sends = 0;
  CallTimes capture;  // the current statistics window only
};

// The periodic statistics line of one display: totals with their increase since the last
// report, and per-window averages and maxima. Capture thread only.
class CaptureStatsWindow {
 public:
  static constexpr std::chrono::seconds kPeriod{5};

  explicit CaptureStatsWindow(std::chrono::steady_clock::time_point start) : window_start_(start) {}

  bool due(std::chrono::steady_clock::time_point now) const { return now - window_start_ >= kPeriod; }

  // Formats the line for the window ending `now`, then starts a new window: remembers the
  // totals and zeroes the capture window and the three maxima.
  std::string report(std::uint32_t display_index, bool active, std::string_view backend, SendCounters& send,
                     CaptureCounters& capture, std::chrono::steady_clock::time_point now);

 private:
  std::chrono::steady_clock::time_point window_start_;
  std::uint64_t last_sent_ = 0;
  std::uint64_t last_captured_ = 0;
  std::uint64_t last_keepalive_ = 0;
  std::uint64_t last_send_errors_ = 0;
  std::uint64_t last_bytes_ = 0;
  Micros128 last_encode_total_ = 0;
  std::uint64_t last_encode_count_ = 0;
  Micros128 last_send_total_ = 0;
  std::uint64_t last_send_count_ = 0;
};

}  // namespace zarn::session
