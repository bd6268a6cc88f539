/*
 * Builds one statistics line per reporting window. Each figure shows a running total plus the
 * increment since the previous report, taken against the last_* baselines. The baselines then move
 * to the current totals and window_start_ moves to now. Capture timings and the per-window maxima
 * are reset in the caller's counters.
 */
#include "session/capture_worker_stats.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace zarn::session {
namespace {

double average_ms(Micros128 total_us, std::uint64_t count) {
  // A zero count yields 0.0 instead of dividing by zero. For example, 45000 µs over 3 calls gives
  // 15.0 ms.
  return count == 0 ? 0.0 : static_cast<double>(total_us) / static_cast<double>(count) / 1000.0;
}

double ms(std::uint64_t us) { return static_cast<double>(us) / 1000.0; }

}  // namespace

std::string CaptureStatsWindow::report(std::uint32_t display_index, bool active, std::string_view backend,
                                       SendCounters& send, CaptureCounters& capture,
                                       std::chrono::steady_clock::time_point now) {
  const double window_seconds = std::chrono::duration<double>(now - window_start_).count();
  const std::uint64_t sent_delta = send.frames_sent - last_sent_;
  // The frame rate counts only frames sent in this window. For example, 150 frames over 5.0 s
  // gives 30.0 fps.
  const double fps = window_seconds > 0 ? static_cast<double>(sent_delta) / window_seconds : 0.0;
  std::string line = fmt::format(
      "Display {} stats [{} backend={}]: sent={} (+{}) captured={} (+{}) keepalive={} (+{}) capture_err={} "
      "encode_empty={} encode_err={} send_err={} (+{}) bytes_sent={} (+{}) avg_encode_ms={:.1f} max_encode_ms={:.1f} "
      "avg_send_ms={:.1f} max_send_ms={:.1f} avg_capture_ms={:.1f} max_capture_ms={:.1f} fps={:.1f}",
      display_index, active ? "active" : "thumb", backend, send.frames_sent, sent_delta, capture.captured,
      capture.captured - last_captured_, capture.keepalive_sends, capture.keepalive_sends - last_keepalive_,
      capture.capture_errors, send.empty_encodes, send.encode_errors, send.send_errors,
      send.send_errors - last_send_errors_, send.bytes_sent, send.bytes_sent - last_bytes_,
      average_ms(send.encode.total_us - last_encode_total_, send.encode.count - last_encode_count_),
      ms(send.encode.max_us), average_ms(send.send.total_us - last_send_total_, send.send.count - last_send_count_),
      ms(send.send.max_us), average_ms(capture.capture.total_us, std::max<std::uint64_t>(1, capture.capture.count)),
      ms(capture.capture.max_us), fps);

  last_sent_ = send.frames_sent;
  last_captured_ = capture.captured;
  last_keepalive_ = capture.keepalive_sends;
  last_send_errors_ = send.send_errors;
  last_bytes_ = send.bytes_sent;
  last_encode_total_ = send.encode.total_us;
  last_encode_count_ = send.encode.count;
  last_send_total_ = send.send.total_us;
  last_send_count_ = send.send.count;
  // Capture timings are cleared each window, which is why their average uses the totals directly,
  // with a count of at least 1.
  capture.capture = CallTimes{};
  // The maxima restart each window, while the encode and send totals keep running and are compared
  // through the last_* baselines.
  send.encode.max_us = 0;
  send.send.max_us = 0;
  window_start_ = now;
  return line;
}

}  // namespace zarn::session
