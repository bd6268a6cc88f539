#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "common/clock.hpp"
#include "common/session_log.hpp"
#include "common/session_timeline.hpp"
#include "encoder/bgra_frame.hpp"
#include "encoder/h264_encoder_kind.hpp"
#include "session/occurrence_log.hpp"
#include "session/video_track.hpp"

namespace zarn::session {

// An IDR is forced once this many frames were sent since the last one.
inline constexpr std::uint64_t kKeyframeInterval = 60;

__extension__ using Micros128 = unsigned __int128;

// Total, count and maximum of one kind of timed call, in microseconds.
struct CallTimes {
  Micros128 total_us = 0;
  std::uint64_t count = 0;
  std::uint64_t max_us = 0;

  void add(std::chrono::steady_clock::duration elapsed);
};

// Per-display send statistics, owned by the display's capture loop (one thread).
struct SendCounters {
  std::uint64_t frames_sent = 0;
  // Starts at the interval so that the first frame of a loop is an IDR.
  std::uint64_t frames_since_keyframe = kKeyframeInterval;
  std::uint64_t bytes_sent = 0;  // saturating
  std::uint64_t empty_encodes = 0;
  std::uint64_t encode_errors = 0;
  std::uint64_t send_errors = 0;
  CallTimes encode;
  CallTimes send;
  // Start instant of the last call whose sample was written.
  std::optional<std::chrono::steady_clock::time_point> last_send;
};

// The sample's duration: the fallback before the first successful send, otherwise the time
// since it (zero if the clock went backwards).
std::chrono::microseconds sample_duration_since_last(std::optional<std::chrono::steady_clock::time_point> last_send,
                                                     std::chrono::steady_clock::time_point now,
                                                     std::chrono::microseconds fallback);

// Encodes `frame` and writes the access unit to `track` as one sample. Every failure is
// counted in `counters` and logged throttled through `sink`; nothing is returned. Capture
// thread only.
// `reached` hears of the first IDR encoded and the first sample pushed.
void encode_and_send_frame(std::chrono::microseconds fallback_duration, encoder::H264EncoderKind& encoder,
                           VideoSampleSink& track, const encoder::BgraFrameView& frame, const SessionLogSink& sink,
                           SendCounters& counters, const Clock& clock,
                           const std::function<void(SessionStage)>& reached = {});

// A cheap diagnostic summary of a captured frame, logged for the first frame of a loop.
struct FrameFingerprint {
  std::uint32_t samples = 0;  // 64, or 0 when the frame is unusable
  std::uint32_t dark_samples = 0;
  std::uint32_t average_luma = 0;
  std::uint8_t top_left_bgra[4] = {0, 0, 0, 0};
  std::uint8_t center_bgra[4] = {0, 0, 0, 0};
};

// Samples an 8x8 grid of the frame. Never reads past `frame.data`.
FrameFingerprint fingerprint_frame(const encoder::BgraFrameView& frame);

}  // namespace zarn::session
