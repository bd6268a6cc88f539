#include "session/webrtc/peer_connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "clipboard/clipboard_sync.hpp"
#include "common/executor_check.hpp"
#include "common/mutex.hpp"
#include "common/run_on.hpp"
#include "common/try.hpp"

namespace zarn {
namespace asio = boost::asio;

asio::awaitable<Result<PeerConnectionSession>> create_peer_connection(PeerConnectionConfig config) {
  if (config.displays.empty()) co_return fail("create_peer_connection requires at least one display");
  if (!config.tasks) co_return fail("create_peer_connection requires the session's task group");
  const SessionLogSink log = config.log;
  PeerConnectionSession session;
  session.peer_terminated = new_peer_terminated(config.tasks->executor());
  session.active_display = new_active_display(config.displays.front().index);

  emit(log, fmt::format("Configuring ICE servers (stun={}, turn={})", config.stun_urls.size(), config.turn_urls.size()));
  PeerIceServers ice{config.stun_urls, config.turn_urls, config.turn_username, config.turn_credential};
  if (auto ready = prewarm_webrtc(); !ready) {
    co_return fail(std::move(ready).error().context("Failed to register default WebRTC codecs"));
  }
  emit(log, "Registered default codecs (VP8/VP9/Opus)");
  emit(log, "Registered H.264 (Constrained Baseline 42e01f, pt=125)");

  // The data-channel side exists before the peer so no early channel is missed.
  auto channels = new_data_channel_session(config.tasks, config.blocking);
  channels->log = log;
  channels->displays = config.displays;
  channels->bounds = config.bounds;
  channels->system = config.system;
  channels->active_display = session.active_display;
  channels->clipboard = std::make_shared<clipboard::ClipboardSync>();

  // The handlers reach the tracks through this holder, filled once they exist.
  auto tracks_holder = std::make_shared<std::vector<DisplayTrack>>();
  auto tracks_mutex = std::make_shared<Mutex>();
  auto terminated = session.peer_terminated;
  PeerObserver observer;
  observer.data_channel = [channels](std::shared_ptr<IncomingDataChannel> channel) {
    on_technician_data_channel(channels, channel);
  };
  auto timeline = config.timeline;
  observer.ice_connection_state = [log, timeline](IceConnectionState state) {
    if (state == IceConnectionState::kConnected || state == IceConnectionState::kCompleted) {
      stamp(timeline, SessionStage::IceConnected);
    }
    emit(log, fmt::format("ICE state: {}", to_string(state)));
  };
  observer.peer_connection_state = [log, terminated, tracks_holder, tracks_mutex, timeline,
                                    on_tracks_live = config.on_tracks_live](PeerState state) {
    // The peer connection connects once DTLS has.
    if (state == PeerState::kConnected) stamp(timeline, SessionStage::DtlsConnected);
    emit(log, fmt::format("Peer connection state: {}", to_string(state)));
    if (state == PeerState::kConnected) {
      MutexLock lock(*tracks_mutex);
      for (auto& track : *tracks_holder) track.keyframe_request->store(true);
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

  ZARN_CO_TRY(session.peer, WebRtcPeer::create(ice, std::move(observer)));
  emit(log, "WebRTC peer connection created");

  std::vector<DisplayTrack> tracks;
  for (const auto& display : config.displays) {
    auto track = session.peer->add_h264_track(display.index);
    if (!track) {
      session.peer->close();
      co_return fail(std::move(track).error().context(fmt::format("Failed to add video track for display {}", display.index)));
    }
    tracks.push_back(DisplayTrack{display, *track, (*track)->keyframe_request()});
  }
  {
    MutexLock lock(*tracks_mutex);
    *tracks_holder = tracks;
  }
  emit(log, fmt::format("Added {} H.264 video track(s) to peer connection", tracks.size()));

  session.tracks = std::move(tracks);
  session.input_commands = channels->input_commands;
  session.network_pressure = channels->network_pressure;
  session.clipboard_lock = channels->clipboard_lock;
  session.outbound = [queue = channels->outbound](std::string text) {
    return queue->try_send(boost::system::error_code{}, std::move(text));
  };
  session.channels = channels;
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
    session.channels->outbound->close();
    session.channels->input_commands->close();
  }
}

}  // namespace zarn
