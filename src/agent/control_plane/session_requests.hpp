#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/config/config.hpp"
#include "common/net/http_client.hpp"
#include "agent/control_plane/queues.hpp"
#include "agent/control_plane/unattended_session.hpp"
#include "agent/events/agent_reporter.hpp"
#include "common/signaling_message.hpp"
#include "common/clock.hpp"
#include "common/result.hpp"
#include "common/task_scope.hpp"

namespace zarn::agent {

// Everything the request handler and the poll share with their connection.
struct SessionRequestContext {
  AgentRegistrationConfig registration;
  std::string server_url;
  AgentReporter reporter;
  std::shared_ptr<OutboundQueue> outbound;
  std::shared_ptr<ActiveSessionSlot> slot;
  SharedFlag pause;
  SharedFlag session_active;
  // The group every session task runs in, and where blocking calls go.
  std::shared_ptr<TaskScope> sessions;
  boost::asio::any_io_executor blocking;
  // Runs the session once joined; empty: "Unattended sessions are not available in this build".
  UnattendedSessionRunner run_session;
};

// Refuses the request while paused or busy; otherwise claims the session-active flag, opens the
// session's inbound channel in the slot, sends "session.join" and starts the session task.
boost::asio::awaitable<void> handle_session_request(SignalingMessage request, const SessionRequestContext& context);

}  // namespace zarn::agent
