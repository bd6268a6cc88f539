#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/json.hpp"
#include "common/result.hpp"
#include "common/session_log.hpp"
#include "common/session_timeline.hpp"
#include "session/webrtc/peer_terminated.hpp"
#include "session/webrtc/webrtc_peer.hpp"

namespace zarn::session::webrtc {

// One session message routed to the exchange by the control-plane connection.
struct SessionMessage {
  std::string type;
  Json payload;  // null when absent
  std::chrono::steady_clock::time_point received_at = std::chrono::steady_clock::now();
};

// The session's inbound messages: the next one, or nullopt once every sender is gone.
using InboundSessionMessages = std::function<boost::asio::awaitable<std::optional<SessionMessage>>()>;
// Sends one serialised message on the connection's outbound queue, waiting for room; false
// when the queue is closed. Must also be callable from a task the exchange spawns.
using OutboundSessionTexts = std::function<boost::asio::awaitable<bool>(std::string)>;

// Answers the technician's offers on `peer`, applies their candidates (buffered until the
// first offer is applied, the newest 256 at most) and trickles ours, until "session.ended", the
// inbound side closing, the peer being lost or never connecting (PeerConnectTimeout) (all
// success), or an offer step failing (an error). Returns once the sends of our candidates it
// started have ended; candidates gathered after that are dropped.
boost::asio::awaitable<Status> run_signaling_exchange(std::shared_ptr<WebRtcPeer> peer, std::string session_id,
                                                      SessionLogSink log, OutboundSessionTexts outbound,
                                                      InboundSessionMessages inbound,
                                                      std::shared_ptr<PeerTerminated> terminated,
                                                      std::shared_ptr<SessionTimeline> timeline = nullptr,
                                                      std::function<void()> on_answer_sent = nullptr);

}  // namespace zarn::session::webrtc
