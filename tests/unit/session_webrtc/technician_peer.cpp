/*
 * Plays the remote side of a WebRTC session with a second webrtcbin in a test pipeline. The
 * constructor builds receive-only H.264 transceivers and any data channels; create_offer and
 * set_answer negotiate through promises that block the caller. Candidates cross in both directions
 * under mutex_: ours wait in ours_waiting_ until agent_has_offer, and the agent's wait in
 * theirs_waiting_ until set_answer. Each incoming source pad gets a packet-counting probe for its
 * media line and is linked to a fakesink so buffers keep flowing. The expected order is
 * trade_candidates_with, create_offer, agent_has_offer, then set_answer.
 */
#include "unit/session_webrtc/technician_peer.hpp"

#include <chrono>
#include <stdexcept>
#include <utility>

namespace zarn::test {

using session::webrtc::prewarm_webrtc;
namespace {

// Emits a webrtcbin action signal with a new promise and blocks until it settles. Any result other
// than a reply throws with the signal's name; on success the caller owns the promise and reads its
// reply from it.
gst::PromisePtr run_promise(GstElement* bin, const char* signal, gpointer argument) {
  GstPromise* promise = gst_promise_new();
  if (argument == nullptr) {
    g_signal_emit_by_name(bin, signal, nullptr, promise);
  } else {
    g_signal_emit_by_name(bin, signal, argument, promise);
  }
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) throw std::runtime_error(std::string(signal) + " failed");
  return gst::PromisePtr(promise);
}

// Discards every buffer reaching the probed pad; ignore_dtls installs it.
GstPadProbeReturn drop_buffer(GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }

}  // namespace

// Throws if GStreamer cannot be prepared or a data channel cannot be created.
TechnicianPeer::TechnicianPeer(unsigned video_sections, const std::vector<std::string>& data_channels) {
  if (!prewarm_webrtc().ok()) throw std::runtime_error("GStreamer is not usable");
  pipeline_.reset(gst_pipeline_new("technician"));
  // Sinks the floating reference, so pipeline_ holds a normal one.
  gst_object_ref_sink(pipeline_.get());
  webrtcbin_ = gst_element_factory_make("webrtcbin", "technician-webrtc");
  gst_bin_add(GST_BIN(pipeline_.get()), webrtcbin_);
  // Max-bundle puts every section on a single transport.
  g_object_set(webrtcbin_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  gst::CapsPtr caps(gst_caps_from_string(
      "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=125,"
      "packetization-mode=(string)1,profile-level-id=(string)42e01f,level-asymmetry-allowed=(string)1"));
  // One receive-only transceiver per section, each with its own Counter, so packets_[i] counts
  // media line i.
  for (unsigned i = 0; i < video_sections; ++i) {
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(webrtcbin_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps.get(),
                          &transceiver);
    // Takes the reference the signal handed back and drops it at the end of the loop body.
    gst::TransceiverPtr owned(transceiver);
    packets_.push_back(std::make_unique<Counter>());
    // The back-pointer lets the static count_packet reach packets_mutex_ and packet_arrived_.
    packets_.back()->owner = this;
  }
  // `this` is the user data for both handlers; the destructor disconnects them by that same
  // pointer.
  g_signal_connect(webrtcbin_, "on-ice-candidate", G_CALLBACK(&TechnicianPeer::on_ice_candidate), this);
  g_signal_connect(webrtcbin_, "pad-added", G_CALLBACK(&TechnicianPeer::on_pad_added), this);
  gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
  // Created before the offer, so it carries the data section, as a browser's does.
  for (const auto& label : data_channels) {
    GstWebRTCDataChannel* channel = nullptr;
    g_signal_emit_by_name(webrtcbin_, "create-data-channel", label.c_str(), nullptr, &channel);
    if (channel == nullptr) throw std::runtime_error("create-data-channel failed for " + label);
    g_signal_connect(channel, "on-open", G_CALLBACK(&TechnicianPeer::on_channel_open), this);
    channels_.emplace_back(channel);
  }
}

// Clears the agent's handler first, so the agent stops calling into this object. agent_ is copied
// under the lock and the call is made outside it. The handlers are disconnected before the
// pipeline is stopped.
TechnicianPeer::~TechnicianPeer() {
  std::shared_ptr<WebRtcPeer> agent;
  {
    std::lock_guard lock(mutex_);
    agent = agent_;
  }
  if (agent) agent->set_local_candidate_handler(nullptr);
  g_signal_handlers_disconnect_by_data(webrtcbin_, this);
  for (auto& channel : channels_) g_signal_handlers_disconnect_by_data(channel.get(), this);
  gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
}

std::string TechnicianPeer::create_offer() {
  auto reply = run_promise(webrtcbin_, "create-offer", nullptr);
  GstWebRTCSessionDescription* raw = nullptr;
  // The reply structure carries the description in its "offer" field; a missing one leaves raw
  // null and throws below.
  gst_structure_get(gst_promise_get_reply(reply.get()), "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &raw, nullptr);
  gst::DescriptionPtr offer(raw);
  if (!offer) throw std::runtime_error("create-offer gave no offer");
  // The offer becomes the local description before its text is returned.
  run_promise(webrtcbin_, "set-local-description", offer.get());
  return gst::take_string(gst_sdp_message_as_text(offer->sdp));
}

// The backlog is taken only after set-remote-description has replied. answered_ is set under the
// same lock, so later candidates go straight to add_candidate.
void TechnicianPeer::set_answer(const std::string& sdp) {
  GstSDPMessage* message = nullptr;
  gst_sdp_message_new_from_text(sdp.c_str(), &message);
  gst::DescriptionPtr answer(gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, message));
  run_promise(webrtcbin_, "set-remote-description", answer.get());
  std::vector<IceCandidateInit> waiting;
  {
    std::lock_guard lock(mutex_);
    answered_ = true;
    waiting.swap(theirs_waiting_);
  }
  for (const auto& candidate : waiting) add_candidate(candidate);
}

void TechnicianPeer::trade_candidates_with(std::shared_ptr<WebRtcPeer> agent) {
  agent->set_local_candidate_handler([this](std::optional<IceCandidateInit> candidate) {
    // An empty optional is ignored; only real candidates are held or added.
    if (!candidate) return;
    {
      std::lock_guard lock(mutex_);
      if (!answered_) {
        theirs_waiting_.push_back(std::move(*candidate));
        return;
      }
    }
    add_candidate(*candidate);
  });
  std::lock_guard lock(mutex_);
  // agent_ is stored only after the handler is installed.
  agent_ = std::move(agent);
}

// Expects trade_candidates_with first, since the backlog is sent to agent_. The results of
// add_ice_candidate are discarded.
void TechnicianPeer::agent_has_offer() {
  std::vector<IceCandidateInit> waiting;
  std::shared_ptr<WebRtcPeer> agent;
  {
    std::lock_guard lock(mutex_);
    agent_ready_ = true;
    waiting.swap(ours_waiting_);
    agent = agent_;
  }
  for (const auto& candidate : waiting) (void)agent->add_ice_candidate(candidate);
}

// Without an agent, on_ice_candidate keeps every candidate in ours_waiting_; each call returns
// those gathered so far and empties the list.
std::vector<IceCandidateInit> TechnicianPeer::take_local_candidates() {
  std::lock_guard lock(mutex_);
  return std::exchange(ours_waiting_, {});
}

// Same hold-until-answered rule as the handler that trade_candidates_with installs.
void TechnicianPeer::add_remote_candidate(const IceCandidateInit& candidate) {
  {
    std::lock_guard lock(mutex_);
    if (!answered_) {
      theirs_waiting_.push_back(candidate);
      return;
    }
  }
  add_candidate(candidate);
}

void TechnicianPeer::ignore_dtls() {
  // Every transport's receiving side starts with a dtlssrtpdec, after ICE has taken its STUN.
  gst::IteratorPtr it(gst_bin_iterate_recurse(GST_BIN(pipeline_.get())));
  gst::ScopedValue item;
  int found = 0;
  // Walks every element recursively; g_value_reset releases each item before the next one is
  // fetched.
  while (gst_iterator_next(it.get(), item.get()) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(item.get()));
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory != nullptr && g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "dtlssrtpdec") == 0) {
      gst::PadPtr sink(gst_element_get_static_pad(element, "sink"));
      if (sink) {
        gst_pad_add_probe(sink.get(), GST_PAD_PROBE_TYPE_BUFFER, &drop_buffer, nullptr, nullptr);
        ++found;
      }
    }
    g_value_reset(item.get());
  }
  // Throws when no dtlssrtpdec exists yet.
  if (found == 0) throw std::runtime_error("no DTLS receiver to block (call after create_offer)");
}

std::optional<std::chrono::steady_clock::time_point> TechnicianPeer::channels_open_at() const {
  std::lock_guard lock(mutex_);
  return channels_open_at_;
}

void TechnicianPeer::on_channel_open(GstWebRTCDataChannel*, gpointer self_pointer) {
  auto* self = static_cast<TechnicianPeer*>(self_pointer);
  std::lock_guard lock(self->mutex_);
  // The time is set when the open count reaches channels_.size(); with no channels on-open never
  // fires, so it stays nullopt.
  if (++self->channels_open_ == self->channels_.size()) self->channels_open_at_ = std::chrono::steady_clock::now();
}

// at() throws for a section the constructor did not create.
std::uint64_t TechnicianPeer::packets_received(unsigned section) const { return packets_.at(section)->packets.load(); }

bool TechnicianPeer::wait_for_packets(unsigned section, std::uint64_t count) {
  std::unique_lock lock(packets_mutex_);
  // count_packet increments under packets_mutex_, so no wake-up is missed between the check and
  // the wait.
  return packet_arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return packets_received(section) >= count; });
}

void TechnicianPeer::add_candidate(const IceCandidateInit& candidate) {
  g_signal_emit_by_name(webrtcbin_, "add-ice-candidate", guint{candidate.sdp_mline_index.value_or(0)},
                        candidate.candidate.c_str());
}

void TechnicianPeer::on_ice_candidate(GstElement*, guint mline, gchar* candidate, gpointer self_pointer) {
  auto* self = static_cast<TechnicianPeer*>(self_pointer);
  // Carries the media line index only; the other fields stay empty.
  IceCandidateInit init{candidate, std::nullopt, static_cast<std::uint16_t>(mline), std::nullopt};
  std::shared_ptr<WebRtcPeer> agent;
  {
    std::lock_guard lock(self->mutex_);
    // Candidates are held until an agent is set and agent_has_offer has been called.
    if (!self->agent_ready_ || !self->agent_) {
      self->ours_waiting_.push_back(std::move(init));
      return;
    }
    agent = self->agent_;
  }
  (void)agent->add_ice_candidate(init);
}

void TechnicianPeer::on_pad_added(GstElement*, GstPad* pad, gpointer self_pointer) {
  auto* self = static_cast<TechnicianPeer*>(self_pointer);
  // Only source pads carry received media.
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  GstWebRTCRTPTransceiver* raw = nullptr;
  g_object_get(pad, "transceiver", &raw, nullptr);
  gst::TransceiverPtr transceiver(raw);
  guint section = 0;
  // Without a transceiver the pad counts as section 0; sections past packets_ get no counter but
  // are still linked.
  if (transceiver) g_object_get(transceiver.get(), "mlineindex", &section, nullptr);
  if (section < self->packets_.size()) {
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &TechnicianPeer::count_packet, self->packets_[section].get(),
                      nullptr);
  }
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  // sync off means buffers are not held against the clock, and async off means the sink does not
  // hold up state changes.
  g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
  gst_bin_add(GST_BIN(self->pipeline_.get()), sink);
  // Brings the new sink up to the pipeline's state so it accepts buffers.
  gst_element_sync_state_with_parent(sink);
  gst::PadPtr sink_pad(gst_element_get_static_pad(sink, "sink"));
  gst_pad_link(pad, sink_pad.get());
}

GstPadProbeReturn TechnicianPeer::count_packet(GstPad*, GstPadProbeInfo*, gpointer counter_pointer) {
  auto* counter = static_cast<Counter*>(counter_pointer);
  {
    // The increment happens under packets_mutex_, which wait_for_packets holds while it checks.
    std::lock_guard lock(counter->owner->packets_mutex_);
    counter->packets.fetch_add(1);
  }
  counter->owner->packet_arrived_.notify_all();
  // Returning OK lets the buffer continue to the fakesink.
  return GST_PAD_PROBE_OK;
}

}  // namespace zarn::test
