#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "session/shared_values.hpp"
#include "session/webrtc/data_channel.hpp"
#include "session/webrtc/gst_handle.hpp"
#include "session/webrtc/ice_candidate.hpp"
#include "session/webrtc/peer_state.hpp"

namespace zarn::session::webrtc {

class H264Track;

class IncomingDataChannel;

// ICE servers handed to the peer connection: one STUN list, optionally one TURN list with its
// credentials.
struct PeerIceServers {
  std::vector<std::string> stun_urls;
  std::vector<std::string> turn_urls;
  std::string turn_username;
  std::string turn_credential;
};

// What the peer connection reports. Called on GStreamer threads (webrtcbin's and the bus
// thread the peer owns): implementations only hand the work on and never block. An exception
// they throw is stopped at the GStreamer boundary, counted and logged.
struct PeerObserver {
  std::function<void(IceConnectionState)> ice_connection_state;
  // Lost states (Disconnected, Failed) are also derived from evidence webrtcbin itself does
  // not act on (see PeerLiveness); Closed follows close().
  std::function<void(PeerState)> peer_connection_state;
  // An error from the pipeline, "WebRTC pipeline error from <element>: <message>", reported
  // just before the Failed state it causes.
  std::function<void(std::string_view)> pipeline_error;
  std::function<void(IceGatheringState)> ice_gathering_state;
  std::function<void(SignalingState)> signaling_state;
  // A channel the technician opened; its messages arrive whole through `messages`.
  std::function<void(std::shared_ptr<IncomingDataChannel>)> data_channel;
};

// A data channel of the peer with a place to deliver its incoming messages. The peer buffers
// messages until `set_message_sink` is called, so nothing that arrives early is lost.
class IncomingDataChannel : public DataChannel {
 public:
  // Called on a GStreamer thread with each whole message (text; binary converted lossily).
  virtual void set_message_sink(std::function<void(std::string)> sink) = 0;
  // Called once when the channel has closed: on a GStreamer thread, or at once on the caller's
  // thread when it already has.
  virtual void set_close_sink(std::function<void()> on_closed) = 0;
};

// The largest data-channel message we take from the technician, advertised in the answer.
inline constexpr std::size_t kMaxIncomingMessageBytes = 4 * 1024 * 1024;

// One webrtcbin pipeline: one H.264 track per display plus the technician's data channels.
// Created and closed from the runtime (never from a GStreamer callback); every other method
// may be called from any thread. Owns a thread that polls the pipeline bus and watches the
// peer's liveness.
class WebRtcPeer {
 public:
  static Result<std::shared_ptr<WebRtcPeer>> create(const PeerIceServers& ice, PeerObserver observer);
  ~WebRtcPeer();
  WebRtcPeer(const WebRtcPeer&) = delete;
  WebRtcPeer& operator=(const WebRtcPeer&) = delete;

  // Adds a send-only H.264 track "screen-<index>" in stream "display-<index>", which raises
  // `keyframe_request` when the peer asks for a key unit. Only before the first offer.
  Result<std::shared_ptr<H264Track>> add_h264_track(std::uint32_t display_index,
                                                    KeyframeRequest keyframe_request = new_keyframe_request());

  // Parses an SDP text as the stack does; fails when it is not SDP.
  static Result<gst::SdpMessagePtr> parse_sdp(const std::string& sdp);
  // Applies the technician's offer (parsed from `sdp`); first picks the H.264 payload type the
  // offer can receive.
  boost::asio::awaitable<Status> set_remote_offer(gst::SdpMessagePtr offer, std::string sdp);
  // Creates an answer and returns its SDP text as we will send it.
  boost::asio::awaitable<Result<std::string>> create_answer();
  boost::asio::awaitable<Status> set_local_answer(std::string sdp);
  // Hands a remote candidate to webrtcbin. Fails instead when webrtcbin would drop it without a
  // word: text that is not "candidate:..."/"a=candidate:...", or a media line the applied offer
  // does not have.
  Status add_ice_candidate(const IceCandidateInit& candidate);
  // Installs the handler of gathered local candidates (nullopt once gathering has finished).
  // Called on webrtcbin's thread; must not block.
  void set_local_candidate_handler(std::function<void(std::optional<IceCandidateInit>)> handler);

  // The payload type of H.264 negotiated by the last offer (125 unless the offer wants another).
  int h264_payload_type() const { return payload_type_.load(); }
  bool closed() const { return closed_.load(); }
  // Whether the peer connection has reached "Connected" (DTLS up) at least once.
  bool has_connected() const;

  // Stops the pipeline and the bus thread; reports "Closed". Blocks for the pipeline to stop;
  // call from a blocking-capable thread. Idempotent.
  void close();

  struct Impl;

 private:
  explicit WebRtcPeer(std::shared_ptr<Impl> impl);
  void apply_payload_type(int payload_type);
  std::shared_ptr<Impl> impl_;
  std::atomic<int> payload_type_{125};
  std::atomic<bool> closed_{false};
};

// Loads the plugins and creates the DTLS certificate once, so the first session answers fast.
// Safe to call more than once and from any thread.
Status prewarm_webrtc();

}  // namespace zarn::session::webrtc
