/*
 * Wraps a GStreamer webrtcbin pipeline as one peer connection that answers a remote offer. create
 * builds the pipeline, configures STUN, TURN and the ICE agent, and connects webrtcbin's signals
 * to Impl; those handlers run on GStreamer threads and share state with callers under Impl::mutex.
 * add_h264_track adds an appsrc and payloader branch per display. set_remote_offer, create_answer
 * and set_local_answer drive the negotiation, each turning a GstPromise into an awaitable through
 * a one-slot channel. Connection state is reported once per change and latched once lost; close
 * stops the pipeline and reports Closed.
 */
#include "session/webrtc/webrtc_peer.hpp"

#include <map>
#include <mutex>
#include <random>
#include <utility>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>
#include <fmt/format.h>
#include <gst/app/gstappsrc.h>

#include "common/log.hpp"
#include "common/try.hpp"
#include "session/webrtc/bus_watcher.hpp"
#include "session/webrtc/gst_data_channel.hpp"
#include "session/webrtc/gst_handle.hpp"
#include "session/webrtc/gst_signal.hpp"
#include "session/webrtc/h264_track.hpp"
#include "session/webrtc/ice_server_urls.hpp"
#include "session/webrtc/peer_state.hpp"
#include "session/webrtc/sdp_rewrite.hpp"

namespace zarn::session::webrtc {
namespace asio = boost::asio;

namespace {

// Our state enums list GStreamer's values in the same order, so a value converts as it is
// (one GStreamer might add later prints as "Unspecified").
static_assert(static_cast<int>(PeerState::kNew) == GST_WEBRTC_PEER_CONNECTION_STATE_NEW &&
              static_cast<int>(PeerState::kConnecting) == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING &&
              static_cast<int>(PeerState::kConnected) == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED &&
              static_cast<int>(PeerState::kDisconnected) == GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED &&
              static_cast<int>(PeerState::kFailed) == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED &&
              static_cast<int>(PeerState::kClosed) == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED);
static_assert(static_cast<int>(IceConnectionState::kNew) == GST_WEBRTC_ICE_CONNECTION_STATE_NEW &&
              static_cast<int>(IceConnectionState::kChecking) == GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING &&
              static_cast<int>(IceConnectionState::kConnected) == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED &&
              static_cast<int>(IceConnectionState::kCompleted) == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED &&
              static_cast<int>(IceConnectionState::kFailed) == GST_WEBRTC_ICE_CONNECTION_STATE_FAILED &&
              static_cast<int>(IceConnectionState::kDisconnected) == GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED &&
              static_cast<int>(IceConnectionState::kClosed) == GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED);
static_assert(static_cast<int>(IceGatheringState::kNew) == GST_WEBRTC_ICE_GATHERING_STATE_NEW &&
              static_cast<int>(IceGatheringState::kGathering) == GST_WEBRTC_ICE_GATHERING_STATE_GATHERING &&
              static_cast<int>(IceGatheringState::kComplete) == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE);
static_assert(static_cast<int>(SignalingState::kStable) == GST_WEBRTC_SIGNALING_STATE_STABLE &&
              static_cast<int>(SignalingState::kClosed) == GST_WEBRTC_SIGNALING_STATE_CLOSED &&
              static_cast<int>(SignalingState::kHaveLocalOffer) == GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER &&
              static_cast<int>(SignalingState::kHaveRemoteOffer) == GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER &&
              static_cast<int>(SignalingState::kHaveLocalPranswer) == GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER &&
              static_cast<int>(SignalingState::kHaveRemotePranswer) == GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER);

// Reads the enum property `name` of webrtcbin as our State.
template <class State, class GstState>
State state_property(GstElement* bin, const char* name) {
  // Zero-initialised, so a value that is never written maps to the first enumerator; the
  // static_asserts above make the cast keep the meaning.
  GstState state{};
  g_object_get(bin, name, &state, nullptr);
  return static_cast<State>(state);
}

using PromiseChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, GstPromise*)>;
using PromiseBox = std::shared_ptr<PromiseChannel>;

// GStreamer's thread: hands the replied promise to the waiting coroutine. A failed hand-over
// closes the channel, so the waiter sees "no reply" instead of waiting for good.
void on_promise_changed(GstPromise* promise, gpointer data) noexcept {
  // `data` is the box created in await_promise. The shared_ptr inside it keeps the channel alive
  // even if the waiting coroutine has gone.
  PromiseChannel& channel = **static_cast<PromiseBox*>(data);
  // This reference travels with the promise through the channel for the receiver to own. It is
  // dropped below if the hand-over fails, for example when the one slot is already full.
  gst_promise_ref(promise);
  bool sent = false;
  try {
    sent = channel.try_send(boost::system::error_code{}, promise);
  } catch (...) {
    try {
      channel.close();
    } catch (...) {
    }
  }
  if (!sent) gst_promise_unref(promise);
}

// Destroy notify for the box: it runs when GStreamer frees the promise and releases the box's
// share of the channel.
void free_promise_box(gpointer data) noexcept { delete static_cast<PromiseBox*>(data); }

// Runs `start` with a new promise and waits for its reply without blocking the runtime.
asio::awaitable<gst::PromisePtr> await_promise(const std::function<void(GstPromise*)>& start) {
  auto executor = co_await asio::this_coro::executor;
  // Capacity 1: the single reply fits without the sender ever waiting.
  auto channel = std::make_shared<PromiseChannel>(executor, 1);
  auto box = std::make_unique<PromiseBox>(channel);
  // The box is released to GStreamer, which frees it through free_promise_box.
  GstPromise* promise = gst_promise_new_with_change_func(&on_promise_changed, box.release(), &free_promise_box);
  start(promise);
  // Drops the reference from gst_promise_new once `start` has used the promise.
  gst_promise_unref(promise);
  auto [ec, replied] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
  // A receive error (closed or cancelled channel) yields an empty pointer, which promise_error
  // reports as "no reply".
  co_return gst::PromisePtr(ec ? nullptr : replied);
}

// "candidate:..." or "a=candidate:...", the two forms webrtcbin parses.
bool is_candidate_attribute(std::string_view text) {
  auto starts_with = [&](std::string_view prefix) {
    // The match is case-insensitive and the text must be strictly longer than the prefix:
    // "CANDIDATE:1 1 udp ..." passes, while "candidate:" alone does not.
    return text.size() > prefix.size() && g_ascii_strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
  };
  return starts_with("candidate:") || starts_with("a=candidate:");
}

std::string promise_error(GstPromise* promise, std::string_view what) {
  // Returns an empty string on success and a message otherwise; callers test the result with
  // empty().
  if (promise == nullptr) return std::string(what) + ": no reply";
  // The promise arrives only after it has changed state, so this wait returns at once. Any result
  // other than replied, such as expired or interrupted, is reported as interrupted.
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) return std::string(what) + ": interrupted";
  const GstStructure* reply = gst_promise_get_reply(promise);
  // A reply without an "error" field, or with one that holds no GError, counts as success.
  if (reply != nullptr && gst_structure_has_field(reply, "error")) {
    GError* error = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    gst::ErrorPtr owned(error);
    if (owned) return owned->message;
  }
  return {};
}

}  // namespace

// One H.264 sender per display. The ssrc is the one its payloader stamps and the answer's a=ssrc
// lines name; the payloader and pad are kept for later payload-type and negotiation updates.
struct TrackSlot {
  std::uint32_t display_index;
  std::uint32_t ssrc;
  gst::ElementPtr payloader;
  gst::PadPtr sink_pad;
  std::shared_ptr<H264Track> track;
  // The answer gave the track's transceiver a section. Until then webrtcbin holds the track's
  // pad blocked, so samples would only pile up in its queue. Guarded by Impl::mutex.
  bool negotiated = false;
};

// Whether the local answer associated the transceiver behind `sink_pad` with a section.
bool has_negotiated_section(GstPad* sink_pad) {
  // A pad's transceiver has a mid only once an applied description has given it a media section. A
  // pad with no transceiver counts as not negotiated.
  GstWebRTCRTPTransceiver* raw = nullptr;
  g_object_get(sink_pad, "transceiver", &raw, nullptr);
  gst::TransceiverPtr transceiver(raw);
  if (!transceiver) return false;
  gchar* mid = nullptr;
  g_object_get(transceiver.get(), "mid", &mid, nullptr);
  return !gst::take_string(mid).empty();
}

// The bus callbacks in create capture only weak references to Impl, so a GStreamer callback
// reaches it only while some owner still holds it.
struct WebRtcPeer::Impl : std::enable_shared_from_this<WebRtcPeer::Impl> {
  PeerObserver observer;
  gst::ElementPtr pipeline;
  GstElement* webrtcbin = nullptr;  // owned by the pipeline
  std::vector<gst::SignalConnection> handlers;
  std::vector<TrackSlot> slots;
  std::shared_ptr<BusWatcher> bus;  // set once webrtcbin exists
  // Set by the first stop(), which makes stop idempotent.
  std::atomic<bool> stopped{false};
  // Becomes true at the first Connected and never goes back; it can be read without the mutex.
  std::atomic<bool> has_connected{false};
  // Shared with the bus watcher and the data channels, whose callbacks count here too.
  std::shared_ptr<gst::CallbackFailures> failures = std::make_shared<gst::CallbackFailures>("the WebRTC peer");

  Mutex mutex;
  // The exchange's candidate handler, copied out under the lock before each call.
  std::function<void(std::optional<IceCandidateInit>)> local_candidate ZARN_GUARDED_BY(mutex);
  // Media ids by media line index: the remote ones resolve the mids of incoming candidates, the
  // local ones label ours.
  std::vector<std::string> remote_mids ZARN_GUARDED_BY(mutex);
  std::vector<std::string> local_mids ZARN_GUARDED_BY(mutex);
  // The last state reported, used to suppress repeats. `lost` latches at Disconnected, Failed or
  // Closed, and `connected` is cleared along with it.
  std::optional<PeerState> reported_state ZARN_GUARDED_BY(mutex);
  bool lost ZARN_GUARDED_BY(mutex) = false;
  bool connected ZARN_GUARDED_BY(mutex) = false;

  gst::CallbackFailures& callback_failures() { return *failures; }

  // A track is live while the peer is connected and the track has a negotiated section.
  // Under `mutex`, so concurrent updates cannot leave a stale value behind.
  void update_live_tracks() ZARN_REQUIRES(mutex) {
    // Example: connected, not lost, slot 0 negotiated and slot 1 not yet in the answer: only track
    // 0 is live.
    for (auto& slot : slots) slot.track->set_live(connected && !lost && slot.negotiated);
  }

  // Reports a peer-connection state once per change. Once the peer is known lost, only
  // Closed may follow.
  void report_peer_state(PeerState state) {
    {
      MutexLock lock(mutex);
      // Example: Connected, Disconnected, Connected reports only the first two, because `lost`
      // blocks everything but Closed; Closed after Failed is still reported.
      if (state == reported_state) return;
      if (lost && state != PeerState::kClosed) return;
      reported_state = state;
      if (state == PeerState::kConnected) {
        connected = true;
        has_connected.store(true);
        // The bus watcher is told under the same lock, so it sees the reports in order.
        bus->peer_connected();
      } else if (is_lost(state)) {
        lost = true;
        connected = false;
        bus->peer_lost();
      }
      update_live_tracks();
    }
    // The observer is called after the lock has been released.
    if (observer.peer_connection_state) observer.peer_connection_state(state);
  }

  // After each local answer: which tracks the technician negotiated (a later offer may add
  // sections for more displays).
  void refresh_negotiated_tracks() {
    // Reads each pad's transceiver before taking the lock, then applies all the flags at once.
    std::vector<bool> negotiated;
    for (const auto& slot : slots) negotiated.push_back(has_negotiated_section(slot.sink_pad.get()));
    MutexLock lock(mutex);
    for (std::size_t i = 0; i < slots.size(); ++i) slots[i].negotiated = negotiated[i];
    update_live_tracks();
  }

  std::function<void(std::optional<IceCandidateInit>)> candidate_handler() {
    MutexLock lock(mutex);
    return local_candidate;
  }

  // webrtcbin's signals, on its threads (connected through gst::connect_weak).
  void on_connection_state(GstElement* bin, GParamSpec*) {
    report_peer_state(state_property<PeerState, GstWebRTCPeerConnectionState>(bin, "connection-state"));
  }

  void on_ice_state(GstElement* bin, GParamSpec*) {
    if (!observer.ice_connection_state) return;
    auto state = state_property<IceConnectionState, GstWebRTCICEConnectionState>(bin, "ice-connection-state");
    observer.ice_connection_state(state);
    // An ICE failure is also reported as a peer failure, which marks the peer lost.
    if (state == IceConnectionState::kFailed) report_peer_state(PeerState::kFailed);
  }

  void on_gathering_state(GstElement* bin, GParamSpec*) {
    auto state = state_property<IceGatheringState, GstWebRTCICEGatheringState>(bin, "ice-gathering-state");
    if (observer.ice_gathering_state) observer.ice_gathering_state(state);
    if (state == IceGatheringState::kComplete) {
      // Gathering complete is passed on as a nullopt candidate.
      if (auto handler = candidate_handler()) handler(std::nullopt);
    }
  }

  void on_signaling_state(GstElement* bin, GParamSpec*) {
    if (!observer.signaling_state) return;
    observer.signaling_state(state_property<SignalingState, GstWebRTCSignalingState>(bin, "signaling-state"));
  }

  void on_ice_candidate(GstElement*, guint mline, gchar* candidate) {
    if (candidate == nullptr) return;
    IceCandidateInit init;
    init.candidate = candidate;
    // mline is webrtcbin's media line index. The mid comes from our answer's sections when it is
    // known; otherwise the candidate carries only the index.
    init.sdp_mline_index = static_cast<std::uint16_t>(mline);
    std::function<void(std::optional<IceCandidateInit>)> handler;
    {
      MutexLock lock(mutex);
      if (mline < local_mids.size() && !local_mids[mline].empty()) init.sdp_mid = local_mids[mline];
      handler = local_candidate;
    }
    // The handler is called outside the lock, on webrtcbin's thread.
    if (handler) handler(std::move(init));
  }

  void on_data_channel(GstElement*, GstWebRTCDataChannel* channel) {
    if (!observer.data_channel || channel == nullptr) return;
    // The wrapper shares `failures`, so its callback failures count toward the same total.
    observer.data_channel(GstDataChannel::wrap(channel, failures));
  }

  void stop() {
    // Only the first call does the work; later calls, from close or from create's failure path,
    // return at once.
    if (stopped.exchange(true)) return;
    if (bus) bus->stop();
    // The signal connections are dropped before the pipeline is set to NULL, and the failure total
    // is reported last.
    handlers.clear();
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    failures->report_total();
  }
};

Status prewarm_webrtc() {
  // Runs once per process. `failure` keeps the first outcome, so every later call returns the same
  // error or success.
  static std::once_flag once;
  static std::optional<Error> failure;
  std::call_once(once, [] {
    GError* raw = nullptr;
    if (!gst_init_check(nullptr, nullptr, &raw)) {
      gst::ErrorPtr error(raw);
      failure = Error(std::string("GStreamer could not start: ") + (error ? error->message : "unknown"));
      return;
    }
    // Each element is created and dropped at once, only to prove that its plugin is present; the
    // first missing one is the error reported.
    for (const char* name : {"webrtcbin", "appsrc", "rtph264pay", "nicesrc", "sctpenc", "dtlsdec"}) {
      // Creating a dtls element also makes the certificate every later session reuses.
      gst::ElementPtr element(gst_element_factory_make(name, nullptr));
      if (!element) {
        failure = Error(std::string("GStreamer element '") + name + "' is not available");
        return;
      }
    }
  });
  if (failure) return *failure;
  return {};
}

WebRtcPeer::WebRtcPeer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebRtcPeer::~WebRtcPeer() { close(); }

Result<std::shared_ptr<WebRtcPeer>> WebRtcPeer::create(const PeerIceServers& ice, PeerObserver observer) {
  // Every peer needs the one-time GStreamer check to have succeeded.
  if (auto status = prewarm_webrtc(); !status) return std::move(status).error();
  auto impl = std::make_shared<Impl>();
  impl->observer = std::move(observer);
  impl->pipeline.reset(gst_pipeline_new(nullptr));
  if (!impl->pipeline) return fail("Failed to create the WebRTC pipeline");
  // Sinks the floating reference that gst_pipeline_new returns, so the ElementPtr owns the
  // pipeline.
  gst_object_ref_sink(impl->pipeline.get());
  impl->webrtcbin = gst_element_factory_make("webrtcbin", "webrtc");
  if (impl->webrtcbin == nullptr) return fail("GStreamer element 'webrtcbin' is not available");
  // The bin takes webrtcbin's floating reference; `webrtcbin` stays a borrowed pointer.
  gst_bin_add(GST_BIN(impl->pipeline.get()), impl->webrtcbin);
  BusWatcher::Events bus_events;
  // Both bus callbacks hold only a weak reference, so the watcher does not keep Impl alive, and
  // they do nothing once Impl is gone.
  bus_events.pipeline_error = [weak = std::weak_ptr<Impl>(impl)](const std::string& line) {
    // Transport errors (SCTP, DTLS, ICE) mean the browser has gone away; any other error has
    // stopped part of the session for good. Either way the peer counts as lost, and the
    // session log says why.
    auto self = weak.lock();
    if (!self) return;
    if (self->observer.pipeline_error) self->observer.pipeline_error(line);
    self->report_peer_state(PeerState::kFailed);
  };
  bus_events.rtcp_silence = [weak = std::weak_ptr<Impl>(impl)] {
    // RTCP silence is reported as Disconnected, which marks the peer lost just like a real
    // disconnection.
    if (auto self = weak.lock()) self->report_peer_state(PeerState::kDisconnected);
  };
  impl->bus =
      std::make_shared<BusWatcher>(impl->pipeline.get(), impl->webrtcbin, impl->failures, std::move(bus_events));
  // Max-bundle: all media share one transport.
  g_object_set(impl->webrtcbin, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  // At most one STUN server is set; the URLs it does not use are counted and logged.
  auto stun = choose_stun_server(ice.stun_urls);
  if (stun.server) {
    g_object_set(impl->webrtcbin, "stun-server", stun.server->c_str(), nullptr);
    if (stun.ignored > 0) log::get(log::kTransport)->info("Using STUN {}; ignoring {} more", *stun.server, stun.ignored);
  } else if (!ice.stun_urls.empty()) {
    log::get(log::kTransport)->warn("None of the {} STUN URL(s) is usable; gathering without STUN", stun.ignored);
  }
  for (const auto& url : ice.turn_urls) {
    gboolean added = FALSE;
    std::string gst_url = gst_ice_url(url, ice.turn_username, ice.turn_credential);
    g_signal_emit_by_name(impl->webrtcbin, "add-turn-server", gst_url.c_str(), &added);
  }
  // libnice: no UPnP probing; keepalives as connectivity checks so a vanished peer fails ICE.
  GstObject* raw_ice_agent = nullptr;
  g_object_get(impl->webrtcbin, "ice-agent", &raw_ice_agent, nullptr);
  gst::GstObjectPtr ice_agent(raw_ice_agent);
  // The nice agent is reached only when the ICE agent exposes an "agent" property; otherwise the
  // agent's defaults stay.
  if (ice_agent && g_object_class_find_property(G_OBJECT_GET_CLASS(ice_agent.get()), "agent") != nullptr) {
    GObject* raw_nice = nullptr;
    g_object_get(ice_agent.get(), "agent", &raw_nice, nullptr);
    gst::GObjectPtr nice(raw_nice);
    if (nice) g_object_set(nice.get(), "upnp", FALSE, "keepalive-conncheck", TRUE, nullptr);
  }
  GstElement* bin = impl->webrtcbin;
  // The handlers are connected after every property is set, and they are kept in `handlers` so
  // that stop() can drop them.
  impl->handlers.push_back(gst::connect_weak<&Impl::on_connection_state>(bin, "notify::connection-state", impl));
  impl->handlers.push_back(gst::connect_weak<&Impl::on_ice_state>(bin, "notify::ice-connection-state", impl));
  impl->handlers.push_back(gst::connect_weak<&Impl::on_gathering_state>(bin, "notify::ice-gathering-state", impl));
  impl->handlers.push_back(gst::connect_weak<&Impl::on_signaling_state>(bin, "notify::signaling-state", impl));
  impl->handlers.push_back(gst::connect_weak<&Impl::on_ice_candidate>(bin, "on-ice-candidate", impl));
  impl->handlers.push_back(gst::connect_weak<&Impl::on_data_channel>(bin, "on-data-channel", impl));
  // A pipeline that will not play is stopped again, and no peer is returned.
  if (gst_element_set_state(impl->pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    impl->stop();
    return fail("Failed to start the WebRTC pipeline");
  }
  // The bus watcher starts only once the pipeline is playing.
  impl->bus->start();
  return std::shared_ptr<WebRtcPeer>(new WebRtcPeer(std::move(impl)));
}

Result<std::shared_ptr<H264Track>> WebRtcPeer::add_h264_track(std::uint32_t display_index, KeyframeRequest keyframe_request) {
  Impl& impl = *impl_;
  std::string index = std::to_string(display_index);
  gst::ElementPtr appsrc(gst_element_factory_make("appsrc", ("src-" + index).c_str()));
  gst::ElementPtr payloader(gst_element_factory_make("rtph264pay", ("pay-" + index).c_str()));
  if (!appsrc || !payloader) return fail("GStreamer elements for an H.264 track are not available");
  // The level must be named: once the answer fixes profile-level-id 42e01f, the payloader
  // accepts only caps with a level, and caps without one stop the stream as not negotiated.
  gst::CapsPtr caps(gst_caps_from_string(
      "video/x-h264,stream-format=byte-stream,alignment=au,profile=constrained-baseline,level=(string)3.1"));
  // Live and timestamped on arrival; a push never waits for the queue to drain, and 8 MiB is the
  // queue's max-bytes.
  g_object_set(appsrc.get(), "caps", caps.get(), "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE,
               "block", FALSE, "max-bytes", static_cast<guint64>(8 * 1024 * 1024), nullptr);
  // Peers add tracks on several threads at once (a session may start during the warm-up).
  thread_local std::mt19937 random{std::random_device{}()};
  // Each track gets a random 32-bit ssrc, which create_answer maps back to the track's display
  // through its slot.
  std::uint32_t ssrc = random();
  // Payload type 125 holds until apply_payload_type sets the choice made from the offer.
  // config-interval -1 repeats SPS and PPS with every IDR frame.
  g_object_set(payloader.get(), "pt", 125u, "ssrc", ssrc, "config-interval", -1, "mtu", 1200u, nullptr);
  gst_util_set_object_arg(G_OBJECT(payloader.get()), "aggregate-mode", "zero-latency");

  // Extra references, so the ElementPtrs stay valid after the bin takes ownership of the elements.
  gst_object_ref(appsrc.get());
  gst_object_ref(payloader.get());
  gst_bin_add_many(GST_BIN(impl.pipeline.get()), appsrc.get(), payloader.get(), nullptr);
  gst::PadPtr sink(gst_element_request_pad_simple(impl.webrtcbin, "sink_%u"));
  gst::PadPtr pay_src(gst_element_get_static_pad(payloader.get(), "src"));
  if (!sink || !gst_element_link(appsrc.get(), payloader.get()) ||
      gst_pad_link(pay_src.get(), sink.get()) != GST_PAD_LINK_OK) {
    return fail("Failed to link the H.264 track into webrtcbin");
  }
  // The msid is set only when the pad has such a property; rewrite_answer later renames it per
  // display.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink.get()), "msid") != nullptr) {
    g_object_set(sink.get(), "msid", ("display-" + index).c_str(), nullptr);
  }
  GstWebRTCRTPTransceiver* raw_transceiver = nullptr;
  g_object_get(sink.get(), "transceiver", &raw_transceiver, nullptr);
  gst::TransceiverPtr transceiver(raw_transceiver);
  // Send-only: the technician receives this video and sends none on it.
  if (transceiver) g_object_set(transceiver.get(), "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
  // Downstream first, so the payloader is running before the source can push into it.
  gst_element_sync_state_with_parent(payloader.get());
  gst_element_sync_state_with_parent(appsrc.get());

  auto track = std::make_shared<H264Track>(display_index, std::move(appsrc), std::move(keyframe_request));
  // negotiated stays false until set_local_answer finds a section for this pad.
  impl.slots.push_back(TrackSlot{display_index, ssrc, std::move(payloader), std::move(sink), track, false});
  return track;
}

void WebRtcPeer::apply_payload_type(int payload_type) {
  // Every track's payloader and every transceiver's codec preferences get the same payload type.
  // Example: 108 gives caps with payload=108 and the slot's own ssrc.
  payload_type_.store(payload_type);
  for (auto& slot : impl_->slots) {
    g_object_set(slot.payloader.get(), "pt", static_cast<guint>(payload_type), nullptr);
    GstWebRTCRTPTransceiver* raw = nullptr;
    g_object_get(slot.sink_pad.get(), "transceiver", &raw, nullptr);
    gst::TransceiverPtr transceiver(raw);
    if (!transceiver) continue;
    std::string caps_text =
        "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=" + std::to_string(payload_type) +
        ",packetization-mode=(string)1,profile-level-id=(string)42e01f,level-asymmetry-allowed=(string)1,"
        "rtcp-fb-nack-pli=(boolean)true,rtcp-fb-ccm-fir=(boolean)true,ssrc=(uint)" +
        std::to_string(slot.ssrc);
    gst::CapsPtr caps(gst_caps_from_string(caps_text.c_str()));
    g_object_set(transceiver.get(), "codec-preferences", caps.get(), nullptr);
  }
}

Result<gst::SdpMessagePtr> WebRtcPeer::parse_sdp(const std::string& sdp) {
  GstSDPMessage* raw = nullptr;
  // On failure, the partly built message, if there is one, is freed before returning.
  if (gst_sdp_message_new_from_text(sdp.c_str(), &raw) != GST_SDP_OK || raw == nullptr) {
    if (raw != nullptr) gst_sdp_message_free(raw);
    return fail("the SDP text does not parse");
  }
  gst::SdpMessagePtr message(raw);
  // A text that parsed to no media and contains no "v=0" is refused as not SDP.
  if (gst_sdp_message_medias_len(message.get()) == 0 && sdp.find("v=0") == std::string::npos) {
    return fail("the SDP text does not parse");
  }
  return message;
}

asio::awaitable<Status> WebRtcPeer::set_remote_offer(gst::SdpMessagePtr offer, std::string sdp) {
  // The payload type and the offer's mids are settled before webrtcbin sees the offer, so the
  // answer and the candidate lookups use them.
  apply_payload_type(choose_h264_payload_type(sdp));
  {
    MutexLock lock(impl_->mutex);
    impl_->remote_mids = media_ids(sdp);
  }
  // The description takes the SDP message, and `owned` frees both only after the promise has
  // replied, so the raw pointer captured by `start` stays valid throughout.
  GstWebRTCSessionDescription* description =
      gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, offer.release());
  gst::DescriptionPtr owned(description);
  GstElement* bin = impl_->webrtcbin;
  const std::function<void(GstPromise*)> start = [bin, description](GstPromise* promise) {
    g_signal_emit_by_name(bin, "set-remote-description", description, promise);
  };
  auto reply = co_await await_promise(start);
  if (auto error = promise_error(reply.get(), "set-remote-description"); !error.empty()) co_return fail(error);
  co_return Status{};
}

asio::awaitable<Result<std::string>> WebRtcPeer::create_answer() {
  GstElement* bin = impl_->webrtcbin;
  const std::function<void(GstPromise*)> start = [bin](GstPromise* promise) {
    g_signal_emit_by_name(bin, "create-answer", nullptr, promise);
  };
  auto reply = co_await await_promise(start);
  if (auto error = promise_error(reply.get(), "create-answer"); !error.empty()) co_return fail(error);
  const GstStructure* structure = gst_promise_get_reply(reply.get());
  GstWebRTCSessionDescription* raw = nullptr;
  // The reply's "answer" field is copied out, and the DescriptionPtr frees that copy.
  if (structure != nullptr) gst_structure_get(structure, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &raw, nullptr);
  gst::DescriptionPtr answer(raw);
  if (!answer) co_return fail("create-answer gave no answer");
  std::string text = gst::take_string(gst_sdp_message_as_text(answer->sdp));
  std::map<std::uint32_t, std::uint32_t> display_by_ssrc;
  // Maps each track's ssrc to its display, so that rewrite_answer can name the msid by display.
  for (const auto& slot : impl_->slots) display_by_ssrc[slot.ssrc] = slot.display_index;
  // The returned text is already rewritten; set_local_answer is given this same text, so the sent
  // answer and the applied answer match.
  co_return rewrite_answer(text, display_by_ssrc, kMaxIncomingMessageBytes);
}

asio::awaitable<Status> WebRtcPeer::set_local_answer(std::string sdp) {
  // The rewritten text is parsed again, so the description webrtcbin applies carries the rewrites.
  ZARN_CO_TRY(auto parsed, parse_sdp(sdp));
  {
    MutexLock lock(impl_->mutex);
    // on_ice_candidate resolves our candidates' media line indexes to these mids.
    impl_->local_mids = media_ids(sdp);
  }
  GstWebRTCSessionDescription* description =
      gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, parsed.release());
  gst::DescriptionPtr owned(description);
  GstElement* bin = impl_->webrtcbin;
  const std::function<void(GstPromise*)> start = [bin, description](GstPromise* promise) {
    g_signal_emit_by_name(bin, "set-local-description", description, promise);
  };
  auto reply = co_await await_promise(start);
  if (auto error = promise_error(reply.get(), "set-local-description"); !error.empty()) co_return fail(error);
  // The transceivers have mids only after the answer is applied, so tracks can go live from here.
  impl_->refresh_negotiated_tracks();
  co_return Status{};
}

Status WebRtcPeer::add_ice_candidate(const IceCandidateInit& candidate) {
  // webrtcbin gives no result for a candidate and drops the ones it cannot use without a
  // word, so refuse here what it would drop.
  if (!is_candidate_attribute(candidate.candidate)) return fail("the text is not an ICE candidate attribute");
  std::optional<guint> mline;
  {
    MutexLock lock(impl_->mutex);
    const std::size_t sections = impl_->remote_mids.size();
    if (candidate.sdp_mline_index) {
      if (*candidate.sdp_mline_index >= sections) {
        return fail(fmt::format("media line {} does not exist (the offer has {})", *candidate.sdp_mline_index,
                                sections));
      }
      mline = *candidate.sdp_mline_index;
    } else if (candidate.sdp_mid) {
      for (std::size_t i = 0; i < sections; ++i) {
        if (impl_->remote_mids[i] == *candidate.sdp_mid) mline = static_cast<guint>(i);
      }
    }
  }
  if (!mline) return fail("the candidate names no known media line");
  // A closed peer refuses the candidate without touching webrtcbin.
  if (closed_.load()) return fail("the peer connection is closed");
  g_signal_emit_by_name(impl_->webrtcbin, "add-ice-candidate", *mline, candidate.candidate.c_str());
  return {};
}

void WebRtcPeer::set_local_candidate_handler(std::function<void(std::optional<IceCandidateInit>)> handler) {
  MutexLock lock(impl_->mutex);
  // Replaces any earlier handler. The new one receives every later local candidate, and the
  // nullopt of gathering complete.
  impl_->local_candidate = std::move(handler);
}

bool WebRtcPeer::has_connected() const { return impl_->has_connected.load(); }

void WebRtcPeer::close() {
  // Runs only once, since the destructor calls it as well.
  if (closed_.exchange(true)) return;
  impl_->stop();
  // Reported after the stop, and allowed even when the peer was already lost.
  impl_->report_peer_state(PeerState::kClosed);
}

}  // namespace zarn::session::webrtc
