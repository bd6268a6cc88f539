#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "capture/capture_backend.hpp"
#include "common/clock.hpp"
#include "common/result.hpp"
#include "common/session_log.hpp"
#include "common/session_timeline.hpp"
#include "encoder/h264_encoder_kind.hpp"
#include "session/shared_values.hpp"
#include "session/video_track.hpp"

namespace zarn::session {

// What one display's capture loop works on. The loop owns the backend; the rest is shared.
struct CaptureLoopInputs {
  std::uint32_t display_index = 0;
  std::unique_ptr<capture::CaptureBackend> backend;
  SessionLogSink sink;
  ActiveDisplay active_display;
  NetworkPressure network_pressure;
  std::shared_ptr<VideoSampleSink> track;
  KeyframeRequest keyframe_request;
  OutboundTextSender outbound;  // empty: cursor updates are not forwarded
  std::shared_ptr<SessionTimeline> timeline;  // may be empty
};

using EncoderFactory = std::function<Result<std::unique_ptr<encoder::H264EncoderKind>>(
    std::uint32_t width, std::uint32_t height, const SessionLogSink& sink)>;

// Time and stopping, from outside so the loop's decisions can be driven exactly.
struct CaptureLoopTiming {
  const Clock* clock = &system_clock();
  // Waits `duration` (zero: yield once); returns false when the loop must stop.
  std::function<bool(std::chrono::nanoseconds)> pause;
  EncoderFactory make_encoder = &encoder::H264EncoderKind::create;
};

// Real time, ended by `stop` (which must outlive the loop).
CaptureLoopTiming timing_until(const StopSignal& stop);

// One display's capture loop: captures at the paced interval, encodes and sends, re-sends the
// last frame while capture stalls, forwards cursor shapes and logs statistics every 5 s.
// Runs on the display's capture thread until `timing.pause` says stop (success) or the
// encoder cannot be created ("Failed to initialize H.264 encoder").
Status run_capture_loop(CaptureLoopInputs inputs, CaptureLoopTiming timing);

}  // namespace zarn::session
