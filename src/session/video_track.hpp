#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "common/result.hpp"

namespace zarn::session {

// The sending end of one display's H.264 video track, as the capture loop sees it. The live
// session implements it over its WebRTC track (the stack packetises the sample as payload
// type 125 and sends it to the bound peer); tests implement it with a recorder.
//
// Called only from the display's capture thread, once per encoded frame. The implementation
// copies what it needs before returning and must not block for long: at session teardown the
// stop signal ends the loop only between calls, so a write stalled on a dead peer would delay
// it. A write before the peer is live should report success and discard the sample, never
// fail. A discarded or failed sample leaves the peer's decoder without a reference, so the
// implementation should then raise the track's keyframe request (shared_values.hpp): the loop
// turns it into an IDR on the next frame.
class VideoSampleSink {
 public:
  virtual ~VideoSampleSink() = default;

  // Writes one access unit: `annex_b` holds all NAL units of one frame with start codes,
  // `duration` is the time since the previous sample (the fallback for the first one).
  virtual Status write_sample(std::span<const std::uint8_t> annex_b, std::chrono::microseconds duration) = 0;

  // False while a sample written now would be discarded (the track is not negotiated yet): the
  // loop then keeps its frame and spends no encoder time on it. Any thread.
  virtual bool accepting() const { return true; }
};

}  // namespace zarn::session
