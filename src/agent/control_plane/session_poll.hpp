#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/net/http_client.hpp"
#include "agent/control_plane/queues.hpp"
#include "agent/events/agent_reporter.hpp"
#include "common/clock.hpp"
#include "common/result.hpp"
#include "common/wake_flag.hpp"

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
    const net::HttpClient& client, std::string server_url, std::string api_key);

// Poll failures are reported at most this often.
inline constexpr std::chrono::seconds kPollErrorLogInterval{60};

struct PollOptions {
  std::chrono::milliseconds period{2000};
  const Clock* clock = &system_clock();
};

// The durable poll of one connection: every period (first at once) unless paused, busy or
// stopped, fetches a pending request and queues its id. Ends when stop is set or the queue is
// closed; cancellation ends it at once.
boost::asio::awaitable<void> poll_pending_session_requests(std::string server_url, std::string api_key, AgentReporter reporter,
                                                           SharedFlag pause, SharedFlag session_active, SharedWakeFlag stop,
                                                           std::shared_ptr<ClaimedRequestQueue> claimed,
                                                           boost::asio::any_io_executor blocking, PollOptions options = {});

}  // namespace zarn::agent
