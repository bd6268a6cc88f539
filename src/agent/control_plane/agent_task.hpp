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

#include "agent/config/config.hpp"
#include "agent/control_plane/queues.hpp"
#include "agent/control_plane/unattended_session.hpp"
#include "agent/control_plane/websocket_client.hpp"
#include "agent/events/agent_reporter.hpp"
#include "common/result.hpp"
#include "common/wake_flag.hpp"
#include "common/task_scope.hpp"

namespace zarn::agent {

// The request flags owned by whoever starts the agent task (console, service, worker). The agent
// task only reads them, except that it consumes `reconnect`; raising `stop` or `reconnect` wakes
// the loops that wait.
struct AgentFlags {
  SharedWakeFlag stop = std::make_shared<WakeFlag>();
  SharedFlag pause = std::make_shared<std::atomic<bool>>(false);
  SharedWakeFlag reconnect = std::make_shared<WakeFlag>();
};

// State one agent task shares between its connections.
struct AgentTaskState {
  // At most one session at a time across all tenants.
  SharedFlag session_active = std::make_shared<std::atomic<bool>>(false);
  // Counts reconnect requests consumed by a reconnect loop. A connection opened before the
  // count moved closes as if it had seen the request itself, so one request closes every
  // connection even when another tenant's loop clears the flag first.
  std::shared_ptr<std::atomic<std::uint64_t>> reconnects_consumed = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Runs each accepted session; empty: sessions are not available.
  UnattendedSessionRunner run_session;
  // The running session tasks. A session outlives the connection that accepted it, so the
  // group belongs to the agent task, which ends the sessions when it ends. A connection run on
  // its own (without an agent task) owns one for its sessions.
  std::shared_ptr<TaskScope> sessions;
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
// the caller's executor (the multi-threaded runtime); `blocking` takes the HTTP transfers;
// `run_session` runs each accepted session (empty: sessions are not available).
boost::asio::awaitable<Status> start_agent_task(AgentConfig config, AgentReporter reporter, AgentFlags flags,
                                                UnattendedSessionRunner run_session,
                                                boost::asio::any_io_executor blocking, AgentTaskOptions options = {});

}  // namespace zarn::agent
