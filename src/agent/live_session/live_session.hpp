#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "agent/control_plane/queues.hpp"
#include "agent/events/agent_reporter.hpp"
#include "agent/live_session/capture_backends.hpp"
#include "agent/live_session/ice_servers.hpp"
#include "common/result.hpp"
#include "common/session_log.hpp"
#include "common/task_scope.hpp"
#include "common/session_timeline.hpp"
#include "input/input_injector.hpp"
#include "session/capture_worker.hpp"
#include "session/shared_values.hpp"
#include "session/webrtc/peer_connection.hpp"
#include "session/webrtc/session_shared.hpp"
#include "sysinfo/system_info.hpp"

namespace zarn::agent {

// What a live session is built from, gathered before it starts.
struct LiveSessionParts {
  std::string session_id;
  AgentReporter reporter;
  SessionLogSink sink;
  std::shared_ptr<SessionTimeline> timeline;
  std::shared_ptr<OutboundQueue> outbound;  // to the control plane
  boost::asio::any_io_executor blocking;
  CaptureBackends capture;
  sysinfo::SystemInfo system;
  session::webrtc::VirtualDesktopBounds bounds;
  IceServerConfig ice;
};

// One running technician session and everything it owns: the peer connection, one capture
// worker thread per display, the input loop and the data-channel tasks. Every task it starts
// runs in its task group on the session's strand; stop() ends them all.
class LiveSession {
 public:
  // Creates the peer connection, then starts the capture workers and the input loop. Runs on
  // the session's strand, which the session then keeps as its executor.
  static boost::asio::awaitable<Result<std::unique_ptr<LiveSession>>> start(LiveSessionParts parts);

  LiveSession(const LiveSession&) = delete;
  LiveSession& operator=(const LiveSession&) = delete;
  ~LiveSession() = default;

  // Answers the technician's messages from `inbound` until the signaling exchange ends.
  boost::asio::awaitable<Status> exchange(std::shared_ptr<SessionInbound> inbound);

  // Ends the session, always in this order: "session.ended" with "host-ended" to the control
  // plane, stop the capture workers, close the peer connection (the input loop's queue closes
  // with it), join the capture threads off the runtime, wait up to 2 s for the input loop,
  // then cancel whatever task is left and wait for it. Returns once all of it has ended.
  // Called once, on the session's strand.
  boost::asio::awaitable<void> stop();

 private:
  using DoneChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  LiveSession(LiveSessionParts& parts, std::shared_ptr<TaskScope> tasks,
              std::shared_ptr<session::webrtc::SessionShared> shared, session::webrtc::PeerConnectionSession peer,
              std::shared_ptr<session::StopSignal> stop);

  void start_capture_workers(CaptureBackends& capture);
  void start_input_loop(std::unique_ptr<input::InputInjector> injector);

  std::string id_;
  AgentReporter reporter_;
  SessionLogSink sink_;
  std::shared_ptr<SessionTimeline> timeline_;
  std::shared_ptr<OutboundQueue> outbound_;
  boost::asio::any_io_executor blocking_;
  std::shared_ptr<TaskScope> tasks_;
  // The values and queues the peer's handlers, the input loop and the capture workers share.
  std::shared_ptr<session::webrtc::SessionShared> shared_;
  session::webrtc::PeerConnectionSession peer_;
  std::shared_ptr<session::StopSignal> stop_;
  // Opened when the answer has gone out (or the session stops): the capture workers start then.
  std::shared_ptr<session::StartGate> answered_ = std::make_shared<session::StartGate>();
  // Destroyed before the peer connection: an unjoined worker is stopped and joined here.
  std::vector<session::CaptureWorker> workers_;
  std::shared_ptr<DoneChannel> input_done_;
};

}  // namespace zarn::agent
