#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/agent_reporter.hpp"
#include "agent/session_channels.hpp"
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
using UnattendedSessionRunner = std::function<boost::asio::awaitable<Status>(UnattendedSessionInputs)>;

// Runs the installed runner, or `unavailable_unattended_session` when none is installed.
boost::asio::awaitable<Status> run_unattended_session(UnattendedSessionInputs inputs);

// Installs the process-wide runner. The session library's owner (the entry point, or a test)
// installs the real orchestration once before any agent task starts; an empty function
// restores the default. Thread-safe; a session already running keeps its runner.
void install_unattended_session_runner(UnattendedSessionRunner runner);

// The default: fails at once with "Unattended sessions are not available in this build".
boost::asio::awaitable<Status> unavailable_unattended_session(UnattendedSessionInputs inputs);

}  // namespace zarn::agent
