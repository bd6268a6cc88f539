#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/agent_reporter.hpp"
#include "agent/config.hpp"
#include "agent/session_channels.hpp"
#include "agent/websocket_client.hpp"
#include "common/result.hpp"

namespace zarn::agent {

// The request flags owned by whoever starts the agent task (console, service, worker). Plain
// atomics; the agent task only reads them, except that it consumes `reconnect`.
struct AgentFlags {
  SharedFlag stop = std::make_shared<std::atomic<bool>>(false);
  SharedFlag pause = std::make_shared<std::atomic<bool>>(false);
  SharedFlag reconnect = std::make_shared<std::atomic<bool>>(false);
};

// Timings of the connection. Production uses the defaults; tests shorten them.
struct AgentTaskOptions {
  std::chrono::milliseconds ping_period{15'000};
  std::chrono::milliseconds reconnect_delay{5'000};
  std::chrono::milliseconds poll_period{2'000};
  WebSocketOptions websocket;
};

// The agent proper: one reconnect loop per usable registration, until stop is set. Fails at
// once with "Host agent has no active registrations configured." when there is none. Runs on
// the caller's executor (the multi-threaded runtime); `blocking` takes the HTTP transfers.
boost::asio::awaitable<Status> start_agent_task(AgentConfig config, AgentReporter reporter, AgentFlags flags,
                                                boost::asio::any_io_executor blocking, AgentTaskOptions options = {});

// One connection for one registration, from opening to close. Fails only when opening failed.
// `session_active` is the agent task's one-session-at-a-time flag.
boost::asio::awaitable<Status> run_signaling_loop(AgentRegistrationConfig registration, std::string server_url,
                                                  AgentReporter reporter, AgentFlags flags, SharedFlag session_active,
                                                  boost::asio::any_io_executor blocking, AgentTaskOptions options = {});

// The same with the runtime given: session tasks are started on `runtime`, and the connection
// gets its own strand of it.
boost::asio::awaitable<Status> run_signaling_loop_on(boost::asio::any_io_executor runtime,
                                                     AgentRegistrationConfig registration, std::string server_url,
                                                     AgentReporter reporter, AgentFlags flags, SharedFlag session_active,
                                                     boost::asio::any_io_executor blocking, AgentTaskOptions options);

// "http://" -> "ws://", "https://" -> "wss://", then "/ws?token=" and the key verbatim.
// The result carries the API key: never log it.
std::string control_plane_websocket_url(std::string_view server_url, std::string_view api_key);

// The 16-byte little-endian microsecond count sent as ping payload.
std::array<std::uint8_t, 16> heartbeat_ping_payload(std::chrono::microseconds since_start);

// Round trip in whole milliseconds, saturating at the 32-bit maximum.
std::uint32_t heartbeat_rtt_ms(std::chrono::steady_clock::duration elapsed);

}  // namespace zarn::agent
