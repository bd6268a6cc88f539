#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "capture/capture_backend.hpp"
#include "common/result.hpp"
#include "common/session_log.hpp"
#include "common/task_scope.hpp"
#include "common/session_timeline.hpp"
#include "session/webrtc/data_channel_handler.hpp"
#include "session/webrtc/h264_track.hpp"
#include "session/webrtc/peer_terminated.hpp"
#include "session/webrtc/session_channels.hpp"
#include "session/webrtc/session_shared.hpp"
#include "session/webrtc/webrtc_peer.hpp"
#include "sysinfo/system_info.hpp"

namespace zarn::session::webrtc {

// One display's video track.
struct DisplayTrack {
  capture::DisplayInfo display;
  std::shared_ptr<H264Track> track;
  KeyframeRequest keyframe_request;
};

struct PeerConnectionConfig {
  std::vector<std::string> stun_urls;
  std::vector<std::string> turn_urls;
  std::string turn_username;
  std::string turn_credential;  // secret: never logged
  std::vector<capture::DisplayInfo> displays;
  sysinfo::SystemInfo system;
  VirtualDesktopBounds bounds;
  SessionLogSink log;
  // The session's task group, on the session's strand: the data-channel tasks run there.
  std::shared_ptr<TaskScope> tasks;
  boost::asio::any_io_executor blocking;  // clipboard calls
  std::shared_ptr<SessionTimeline> timeline;  // may be empty
  // What the session's parts share; the data-channel handlers write it.
  std::shared_ptr<SessionShared> shared;
  // Called once the peer connected and its negotiated tracks accept samples; any thread.
  std::function<void()> on_tracks_live;
};

// What a session uses of its peer connection.
struct PeerConnectionSession {
  std::vector<DisplayTrack> tracks;
  std::shared_ptr<WebRtcPeer> peer;
  std::shared_ptr<PeerTerminated> peer_terminated;
  std::shared_ptr<DataChannelSession> channels;
};

// Builds the session's peer connection: one H.264 track per display (in list order), the state
// handlers and the data-channel handler.
boost::asio::awaitable<Result<PeerConnectionSession>> create_peer_connection(PeerConnectionConfig config);

// Ends the clipboard watcher, closes the peer connection on the blocking pool and waits for it,
// then closes the shared input command queue (the input loop ends) and outbound text queue (the
// forwarder ends). Other data-channel tasks still running are the session's to cancel.
// Idempotent; called on the session's strand.
boost::asio::awaitable<void> close_peer_connection(PeerConnectionSession& session);

}  // namespace zarn::session::webrtc
