/*
 * Runs one full offer and answer inside the process. LocalOfferer builds an offer from a bare
 * webrtcbin, answer applies it to a WebRtcPeer and sets the resulting answer, and
 * warm_up_negotiation drives that coroutine on a private io_context until it finishes, then closes
 * the peer. Each failure comes back as a Status with a warm-up context.
 */
#include "session/webrtc/negotiation_warmup.hpp"

#include <future>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gst/webrtc/webrtc.h>

#include "session/webrtc/h264_track.hpp"
#include "session/webrtc/webrtc_peer.hpp"

namespace zarn::session::webrtc {
namespace asio = boost::asio;
namespace {

// The offering side: a bare webrtcbin that receives one H.264 section and opens a data channel,
// as the technician's browser does.
class LocalOfferer {
 public:
  // The new pipeline's floating reference is sunk, so pipeline_ holds a normal reference; a
  // missing webrtcbin factory leaves webrtcbin_ null, which create_offer reports.
  LocalOfferer() : pipeline_(gst_pipeline_new(nullptr)) {
    gst_object_ref_sink(pipeline_.get());
    webrtcbin_ = gst_element_factory_make("webrtcbin", nullptr);
    if (webrtcbin_ != nullptr) gst_bin_add(GST_BIN(pipeline_.get()), webrtcbin_);
  }
  // Stopping the pipeline here happens before pipeline_ releases it.
  ~LocalOfferer() { gst_element_set_state(pipeline_.get(), GST_STATE_NULL); }
  LocalOfferer(const LocalOfferer&) = delete;
  LocalOfferer& operator=(const LocalOfferer&) = delete;

  Result<std::string> create_offer() {
    if (webrtcbin_ == nullptr) return fail("GStreamer element 'webrtcbin' is not available");
    // Max-bundle puts the video section and the data channel on one transport.
    g_object_set(webrtcbin_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    gst::CapsPtr caps(gst_caps_from_string(
        "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=125,"
        "packetization-mode=(string)1,profile-level-id=(string)42e01f"));
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    // The receive-only transceiver yields the offer's one H.264 section; its caps fix payload 125
    // and profile 42e01f.
    g_signal_emit_by_name(webrtcbin_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps.get(),
                          &transceiver);
    gst::TransceiverPtr owned_transceiver(transceiver);
    if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      return fail("the local offerer did not start");
    }
    GstWebRTCDataChannel* channel = nullptr;
    // Creating the channel adds the data section to the offer; no channel options are passed.
    g_signal_emit_by_name(webrtcbin_, "create-data-channel", "warm-up", nullptr, &channel);
    gst::DataChannelRef owned_channel(channel);

    gst::PromisePtr reply = run("create-offer", nullptr);
    // A promise that was not replied to leaves structure null, so offer stays empty and the call
    // fails.
    const GstStructure* structure = reply ? gst_promise_get_reply(reply.get()) : nullptr;
    GstWebRTCSessionDescription* raw = nullptr;
    if (structure != nullptr) gst_structure_get(structure, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &raw, nullptr);
    gst::DescriptionPtr offer(raw);
    if (!offer) return fail("the local offerer made no offer");
    run("set-local-description", offer.get());
    return gst::take_string(gst_sdp_message_as_text(offer->sdp));
  }

 private:
  // Emits a promise-taking signal and blocks until webrtcbin settles it; any result other than a
  // reply unrefs the promise and returns null.
  gst::PromisePtr run(const char* signal, gpointer argument) {
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(webrtcbin_, signal, argument, promise);
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
      gst_promise_unref(promise);
      return nullptr;
    }
    return gst::PromisePtr(promise);
  }

  gst::ElementPtr pipeline_;
  GstElement* webrtcbin_ = nullptr;  // owned by the pipeline
};

// Follows the session's answering order: parse, set the remote offer, create the answer, set the
// local answer; the first error ends it.
asio::awaitable<Status> answer(std::shared_ptr<WebRtcPeer> peer, std::string offer_sdp) {
  auto parsed = WebRtcPeer::parse_sdp(offer_sdp);
  if (!parsed) co_return std::move(parsed).error();
  auto applying = peer->set_remote_offer(std::move(*parsed), offer_sdp);
  if (auto applied = co_await std::move(applying); !applied) co_return applied;
  auto creating = peer->create_answer();
  auto answer_sdp = co_await std::move(creating);
  if (!answer_sdp) co_return std::move(answer_sdp).error();
  auto setting = peer->set_local_answer(std::move(*answer_sdp));
  co_return co_await std::move(setting);
}

}  // namespace

Status warm_up_negotiation() {
  if (auto ready = prewarm_webrtc(); !ready) return std::move(ready).error().context("WebRTC warm-up");
  // Outlives the peer: webrtcbin may release a reply channel bound to it only when it closes.
  asio::io_context context;
  LocalOfferer offerer;
  auto offer = offerer.create_offer();
  if (!offer) return std::move(offer).error().context("WebRTC warm-up");
  // No ICE servers and an observer with no handlers suffice for a negotiation that stays in the
  // process.
  auto peer = WebRtcPeer::create(PeerIceServers{}, PeerObserver{});
  if (!peer) return std::move(peer).error().context("WebRTC warm-up");
  Status status;
  // One track, for display index 0, answers the offer's single video section.
  if (auto track = (*peer)->add_h264_track(0); !track) {
    status = std::move(track).error();
  } else {
    auto answering = answer(*peer, std::move(*offer));
    // The future receives the coroutine's Status; run() returns only once the context has no work
    // left, so get() does not wait.
    std::future<Status> answered = asio::co_spawn(context, std::move(answering), asio::use_future);
    context.run();
    status = answered.get();
  }
  (*peer)->close();
  if (!status) return std::move(status).error().context("WebRTC warm-up");
  return {};
}

}  // namespace zarn::session::webrtc
