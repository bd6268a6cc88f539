/*
 * Decides before each frame whether the encoder must emit an IDR; a pending request wins over the
 * interval and resets the count.
 */
#include "session/keyframe.hpp"

namespace zarn::session {

void force_keyframe_if_needed(encoder::H264EncoderKind& encoder, std::atomic<bool>& keyframe_request,
                              std::uint64_t& frames_since_keyframe, std::uint64_t interval, const SessionLogSink& sink) {
  // The exchange reads and clears in one step, so each request set concurrently is consumed once.
  if (keyframe_request.exchange(false, std::memory_order_relaxed)) {
    encoder.force_intra();
    frames_since_keyframe = 0;
    emit(sink, "Forcing IDR keyframe (peer/decoder recovery request)");
    return;
  }
  if (frames_since_keyframe >= interval) {
    encoder.force_intra();
    frames_since_keyframe = 0;
  }
}

}  // namespace zarn::session
