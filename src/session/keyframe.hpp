#pragma once

#include <atomic>
#include <cstdint>

#include "common/session_log.hpp"
#include "encoder/h264_encoder_kind.hpp"

namespace zarn::session {

// Turns a pending keyframe request (cleared here) or `interval` frames since the last IDR
// into a forced IDR, resetting `frames_since_keyframe`. Only a request is reported through
// `sink`. Capture thread only; the flag may be set concurrently from any thread.
void force_keyframe_if_needed(encoder::H264EncoderKind& encoder, std::atomic<bool>& keyframe_request,
                              std::uint64_t& frames_since_keyframe, std::uint64_t interval, const SessionLogSink& sink);

}  // namespace zarn::session
