#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/control_plane/queues.hpp"
#include "agent/events/agent_reporter.hpp"
#include "common/result.hpp"

namespace zarn::agent {

// Everything one unattended session gets from the connection that accepted it.
struct UnattendedSessionInputs {
  std::string session_id;
  std::string server_url;
  std::string api_key;  // secret: never log it
  AgentReporter reporter;
  // Send JSON texts (SignalingMessage) to the control plane; fails once the connection is gone.
  std::shared_ptr<OutboundQueue> outbound;
  // The technician's messages for this session ("session.offer", "session.ice-candidate",
  // "session.ended", ...). The session task closes it when the session is over.
  std::shared_ptr<SessionInbound> inbound;
  // For blocking calls (HTTP requests, capture threads' helpers).
  boost::asio::any_io_executor blocking;
};

// The whole unattended session: returns when it is over; success or the failure to report.
// The entry point passes the real orchestration (handle_unattended_session) down to the agent
// task; tests pass their own.
using UnattendedSessionRunner = std::function<boost::asio::awaitable<Status>(UnattendedSessionInputs)>;

}  // namespace zarn::agent
