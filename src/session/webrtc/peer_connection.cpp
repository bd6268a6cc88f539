#include "session/webrtc/peer_connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "common/executor_check.hpp"
#include "common/run_on.hpp"
#include "common/try.hpp"

namespace zarn::session::webrtc {
namespace asio = boost::asio;

namespace {

// The data-channel side of the session; it exists before the peer so no early channel is missed.
std::shared_ptr<DataChannelSession> data_channels(const PeerConnectionConfig& config) {
  auto channels = new_data_channel_session(config.tasks, config.blocking, config.shared);
  channels->log = config.log;
  channels->displays = config.displays;
  channels->bounds = config.bounds;
  channels->system = config.system;
  return channels;
}

// The peer's handlers. `keyframes` holds one flag per track, made before the tracks: a newly
// connected peer asks every track for an IDR.
PeerObserver session_observer(const PeerConnectionConfig& config, std::shared_ptr<DataChannelSession> channels,
                              std::shared_ptr<PeerTerminated> terminated, std::vector<KeyframeRequest> keyframes) {
  const SessionLogSink log = config.log;
  auto timeline = config.timeline;
  PeerObserver observer;
  observer.data_channel = [channels = std::move(channels)](std::shared_ptr<IncomingDataChannel> channel) {
    on_technician_data_channel(channels, channel);
  };
  observer.ice_connection_state = [log, timeline](IceConnectionState state) {
    if (state == IceConnectionState::kConnected || state == IceConnectionState::kCompleted) {
      stamp(timeline, SessionStage::IceConnected);
    }
    emit(log, fmt::format("ICE state: {}", to_string(state)));
  };
  observer.peer_connection_state = [log, timeline, terminated = std::move(terminated), keyframes = std::move(keyframes),
                                    on_tracks_live = config.on_tracks_live](PeerState state) {
    // The peer connection connects once DTLS has.
    if (state == PeerState::kConnected) stamp(timeline, SessionStage::DtlsConnected);
    emit(log, fmt::format("Peer connection state: {}", to_string(state)));
    if (state == PeerState::kConnected) {
      for (const auto& keyframe : keyframes) keyframe->store(true);
      emit(log, "Requesting IDR keyframe on all tracks for newly-connected peer");
      if (on_tracks_live) on_tracks_live();
    } else if (is_lost(state)) {
      emit(log, "Peer terminated, signalling session teardown");
      terminated->notify();
    }
  };
  observer.pipeline_error = [log](std::string_view line) { emit(log, line); };
  observer.ice_gathering_state = [log](IceGatheringState state) {
    emit(log, fmt::format("ICE gathering state: {}", to_string(state)));
  };
  observer.signaling_state = [log](SignalingState state) {
    emit(log, fmt::format("Signaling state: {}", to_string(state)));
  };
  return observer;
}

// One H.264 track per display, in list order, each raising its own flag of `keyframes`.
Result<std::vector<DisplayTrack>> add_display_tracks(WebRtcPeer& peer, const std::vector<capture::DisplayInfo>& displays,
                                                     const std::vector<KeyframeRequest>& keyframes) {
  std::vector<DisplayTrack> tracks;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const auto& display = displays[i];
    auto track = peer.add_h264_track(display.index, keyframes[i]);
    if (!track) {
      return std::move(track).error().context(fmt::format("Failed to add video track for display {}", display.index));
    }
    tracks.push_back(DisplayTrack{display, *track, keyframes[i]});
  }
  return tracks;
}

}  // namespace

asio::awaitable<Result<PeerConnectionSession>> create_peer_connection(PeerConnectionConfig config) {
  if (config.displays.empty()) co_return fail("create_peer_connection requires at least one display");
  if (!config.tasks) co_return fail("create_peer_connection requires the session's task group");
  if (!config.shared) co_return fail("create_peer_connection requires the session's shared values");
  const SessionLogSink log = config.log;
  PeerConnectionSession session;
  session.peer_terminated = new_peer_terminated(config.tasks->executor());

  emit(log, fmt::format("Configuring ICE servers (stun={}, turn={})", config.stun_urls.size(), config.turn_urls.size()));
  PeerIceServers ice{config.stun_urls, config.turn_urls, config.turn_username, config.turn_credential};
  if (auto ready = prewarm_webrtc(); !ready) {
    co_return fail(std::move(ready).error().context("Failed to register default WebRTC codecs"));
  }
  // Both texts are required as written (log readers match them), although only H.264 is offered.
  emit(log, "Registered default codecs (VP8/VP9/Opus)");
  emit(log, "Registered H.264 (Constrained Baseline 42e01f, pt=125)");

  session.channels = data_channels(config);
  std::vector<KeyframeRequest> keyframes;
  for (std::size_t i = 0; i < config.displays.size(); ++i) keyframes.push_back(new_keyframe_request());
  ZARN_CO_TRY(session.peer,
              WebRtcPeer::create(ice, session_observer(config, session.channels, session.peer_terminated, keyframes)));
  emit(log, "WebRTC peer connection created");

  auto tracks = add_display_tracks(*session.peer, config.displays, keyframes);
  if (!tracks) {
    session.peer->close();
    co_return std::move(tracks).error();
  }
  emit(log, fmt::format("Added {} H.264 video track(s) to peer connection", tracks->size()));
  session.tracks = std::move(*tracks);
  co_return session;
}

asio::awaitable<void> close_peer_connection(PeerConnectionSession& session) {
  if (session.channels) ZARN_DCHECK_ON(session.channels->tasks->executor());
  // Expired for good: the watcher's current and later waits end at once.
  if (session.channels) session.channels->peer_closing->expires_at(asio::steady_timer::time_point::min());
  if (session.peer) {
    auto peer = session.peer;
    asio::any_io_executor executor = co_await asio::this_coro::executor;
    if (session.channels) executor = session.channels->blocking;
    // close() blocks until the pipeline stops: not on the runtime.
    auto close_peer = [](std::shared_ptr<WebRtcPeer> closed) -> asio::awaitable<void> {
      closed->close();
      co_return;
    };
    // Runs to its end even when this teardown was cancelled: the pipeline stops either way.
    auto closing = run_to_end_on(executor, close_peer(peer));
    co_await std::move(closing);
  }
  if (session.channels) {
    session.channels->shared->outbound.close();
    session.channels->shared->input_commands.close();
  }
}

}  // namespace zarn::session::webrtc
