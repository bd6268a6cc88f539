#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/agent_reporter.hpp"
#include "agent/config.hpp"
#include "agent/http_client.hpp"
#include "agent/session_channels.hpp"
#include "agent/unattended_session.hpp"
#include "common/signaling_message.hpp"
#include "common/clock.hpp"
#include "common/result.hpp"

namespace zarn::agent {

// One pending request returned (and thereby claimed) by the durable poll endpoint.
struct PendingSessionRequest {
  std::string id;
};

// {"session": {"id": "..."} | null}; an absent "session" means null.
Result<std::optional<PendingSessionRequest>> parse_pending_session_requests(std::string_view text);

// The id with surrounding white space removed; none when absent or empty.
std::optional<std::string> pending_session_request_id(const std::optional<PendingSessionRequest>& request);

// GET <server>/api/host-agent/session-requests with the API key as bearer token, 5 s time-out.
boost::asio::awaitable<Result<std::optional<PendingSessionRequest>>> fetch_pending_session_request(
    const HttpClient& client, std::string server_url, std::string api_key);

// Poll failures are reported at most this often.
inline constexpr std::chrono::seconds kPollErrorLogInterval{60};

// Everything the request handler and the poll share with their connection.
struct SessionRequestContext {
  AgentRegistrationConfig registration;
  std::string server_url;
  AgentReporter reporter;
  std::shared_ptr<OutboundQueue> outbound;
  std::shared_ptr<ActiveSessionSlot> slot;
  SharedFlag pause;
  SharedFlag session_active;
  // Where session tasks run (the runtime), and where blocking calls go.
  boost::asio::any_io_executor session_executor;
  boost::asio::any_io_executor blocking;
  // Runs the session once joined; empty: "Unattended sessions are not available in this build".
  UnattendedSessionRunner run_session;
};

// Refuses the request while paused or busy; otherwise claims the session-active flag, opens the
// session's inbound channel in the slot, sends "session.join" and starts the session task.
boost::asio::awaitable<void> handle_session_request(SignalingMessage request, const SessionRequestContext& context);

struct PollOptions {
  std::chrono::milliseconds period{2000};
  const Clock* clock = &system_clock();
};

// The durable poll of one connection: every period (first at once) unless paused, busy or
// stopped, fetches a pending request and queues its id. Ends when stop is set or the queue is
// closed; cancellation ends it at once.
boost::asio::awaitable<void> poll_pending_session_requests(std::string server_url, std::string api_key, AgentReporter reporter,
                                                           SharedFlag pause, SharedFlag session_active, SharedFlag stop,
                                                           std::shared_ptr<ClaimedRequestQueue> claimed,
                                                           boost::asio::any_io_executor blocking, PollOptions options = {});

}  // namespace zarn::agent
