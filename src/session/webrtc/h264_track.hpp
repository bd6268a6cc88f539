#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include <gst/gst.h>

#include "common/result.hpp"
#include "session/shared_values.hpp"
#include "session/video_track.hpp"
#include "session/webrtc/gst_handle.hpp"

namespace zarn::session::webrtc {

// The sending end of one display's H.264 track: an appsrc feeding rtph264pay into webrtcbin.
// Samples written while the track is not live are discarded as written (webrtcbin would block
// until DTLS is up, or for good on a track the technician did not negotiate, and frames lost
// before RTP would corrupt the picture for good); the track asks for an IDR when it goes live.
// A live track whose queue does not drain drops further samples and asks for an IDR, so its
// memory stays bounded. Key-unit requests from the peer (PLI) raise the track's keyframe flag.
class H264Track final : public VideoSampleSink {
 public:
  // The most a live track holds queued before it drops samples: about a second of video.
  static constexpr std::uint64_t kMaxQueuedSamples = 30;
  static constexpr std::uint64_t kMaxQueuedBytes = 8 * 1024 * 1024;

  H264Track(std::uint32_t display_index, gst::ElementPtr appsrc, KeyframeRequest keyframe_request);
  ~H264Track() override;
  H264Track(const H264Track&) = delete;
  H264Track& operator=(const H264Track&) = delete;

  // Capture thread only.
  Status write_sample(std::span<const std::uint8_t> annex_b, std::chrono::microseconds duration) override;

  std::uint32_t display_index() const { return display_index_; }
  std::string track_id() const { return "screen-" + std::to_string(display_index_); }
  std::string stream_id() const { return "display-" + std::to_string(display_index_); }
  const KeyframeRequest& keyframe_request() const { return keyframe_request_; }

  // Called by the peer: the track is connected to the technician through a negotiated
  // section (samples flow) or no longer is (samples are discarded again). Going live asks for
  // an IDR.
  void set_live(bool live);
  bool live() const { return live_.load(); }
  bool accepting() const override { return live(); }

  // Samples waiting in the track's queue; any thread.
  std::uint64_t queued_samples() const;
  // The appsrc behind the track, owned by the track (diagnostics and tests).
  GstElement* source() const { return appsrc_.get(); }

  // How many key-unit requests arrived from the peer; for tests and statistics.
  std::uint64_t key_unit_requests() const { return key_unit_requests_.load(); }

 private:
  static GstPadProbeReturn on_upstream_event(GstPad* pad, GstPadProbeInfo* info, gpointer self);

  std::uint32_t display_index_;
  gst::ElementPtr appsrc_;
  KeyframeRequest keyframe_request_;
  gulong probe_id_ = 0;
  std::atomic<bool> live_{false};
  std::atomic<std::uint64_t> key_unit_requests_{0};
};

}  // namespace zarn::session::webrtc
