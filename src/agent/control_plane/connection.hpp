#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/config/config.hpp"
#include "agent/control_plane/agent_task.hpp"
#include "agent/events/agent_reporter.hpp"
#include "common/result.hpp"

namespace zarn::agent {

// One connection for one registration, from opening to close. Fails only when opening failed.
boost::asio::awaitable<Status> run_signaling_loop(AgentRegistrationConfig registration, std::string server_url,
                                                  AgentReporter reporter, AgentFlags flags, AgentTaskState state,
                                                  boost::asio::any_io_executor blocking, AgentTaskOptions options = {});

// The same with the runtime given: the connection gets its own strand of it. Without a session
// group in `state`, the connection owns one on `runtime` and ends its sessions when it ends.
boost::asio::awaitable<Status> run_signaling_loop_on(boost::asio::any_io_executor runtime,
                                                     AgentRegistrationConfig registration, std::string server_url,
                                                     AgentReporter reporter, AgentFlags flags, AgentTaskState state,
                                                     boost::asio::any_io_executor blocking, AgentTaskOptions options);

// "http://" -> "ws://", "https://" -> "wss://", then "/ws?token=" and the key verbatim.
// The result carries the API key: never log it.
std::string control_plane_websocket_url(std::string_view server_url, std::string_view api_key);

// The 16-byte little-endian microsecond count sent as ping payload.
std::array<std::uint8_t, 16> heartbeat_ping_payload(std::chrono::microseconds since_start);

// Round trip in whole milliseconds, saturating at the 32-bit maximum.
std::uint32_t heartbeat_rtt_ms(std::chrono::steady_clock::duration elapsed);

}  // namespace zarn::agent
