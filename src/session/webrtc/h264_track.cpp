#include "session/webrtc/h264_track.hpp"

#include <cstring>
#include <string>
#include <utility>

#include <gst/app/gstappsrc.h>
#include <gst/video/video-event.h>

namespace zarn::session::webrtc {

H264Track::H264Track(std::uint32_t display_index, gst::ElementPtr appsrc, KeyframeRequest keyframe_request)
    : display_index_(display_index), appsrc_(std::move(appsrc)), keyframe_request_(std::move(keyframe_request)) {
  gst::PadPtr src(gst_element_get_static_pad(appsrc_.get(), "src"));
  if (src) {
    probe_id_ = gst_pad_add_probe(src.get(), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &H264Track::on_upstream_event,
                                  this, nullptr);
  }
}

H264Track::~H264Track() {
  if (probe_id_ != 0) {
    gst::PadPtr src(gst_element_get_static_pad(appsrc_.get(), "src"));
    if (src) gst_pad_remove_probe(src.get(), probe_id_);
  }
}

GstPadProbeReturn H264Track::on_upstream_event(GstPad*, GstPadProbeInfo* info, gpointer self) {
  auto* track = static_cast<H264Track*>(self);
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (event != nullptr && gst_video_event_is_force_key_unit(event)) {
    track->key_unit_requests_.fetch_add(1);
    track->keyframe_request_->store(true);
  }
  return GST_PAD_PROBE_OK;
}

void H264Track::set_live(bool live) {
  bool was = live_.exchange(live);
  if (live && !was) keyframe_request_->store(true);
}

std::uint64_t H264Track::queued_samples() const {
  guint64 buffers = 0;
  g_object_get(appsrc_.get(), "current-level-buffers", &buffers, nullptr);
  return buffers;
}

Status H264Track::write_sample(std::span<const std::uint8_t> annex_b, std::chrono::microseconds duration) {
  // Before the track is live the sample is discarded as written; set_live asks for the IDR.
  if (!live_.load()) return {};
  guint64 queued_buffers = 0;
  guint64 queued_bytes = 0;
  g_object_get(appsrc_.get(), "current-level-buffers", &queued_buffers, "current-level-bytes", &queued_bytes, nullptr);
  if (queued_buffers >= kMaxQueuedSamples || queued_bytes >= kMaxQueuedBytes) {
    // The pipeline is not taking samples: drop this one and restart from an IDR once it does.
    keyframe_request_->store(true);
    return fail("Video track is not draining (" + std::to_string(queued_buffers) + " samples queued); sample dropped");
  }
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, annex_b.size(), nullptr);
  if (buffer == nullptr) return fail("Failed to allocate a video sample buffer");
  gst_buffer_fill(buffer, 0, annex_b.data(), annex_b.size());
  GST_BUFFER_DURATION(buffer) = static_cast<GstClockTime>(duration.count()) * GST_USECOND;
  GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(appsrc_.get()), buffer);
  if (flow != GST_FLOW_OK && flow != GST_FLOW_FLUSHING) {
    return fail(std::string("Video track refused the sample: ") + gst_flow_get_name(flow));
  }
  return {};
}

}  // namespace zarn::session::webrtc
