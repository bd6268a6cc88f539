#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/config/args.hpp"
#include "agent/control_plane/agent_task.hpp"
#include "agent/events/agent_reporter.hpp"
#include "modes/agent_environment.hpp"
#include "service/runtime_snapshot.hpp"
#include "common/result.hpp"

namespace zarn::modes {

// The managed-worker mode: a separate process with its own flags and snapshot, kept in step
// with the service over the control channel (orders pulled every 500 ms, snapshot pushed after
// every event). `blocking` runs HTTP transfers.
boost::asio::awaitable<Status> run_managed_worker(agent::Args args, AgentEnvironment environment,
                                                  boost::asio::any_io_executor blocking);

// The worker inside the service process: shares the service's snapshot and flags, which the
// control listener acts on directly.
boost::asio::awaitable<Status> run_managed_worker_in_process(agent::Args args, service::SharedRuntimeSnapshot snapshot,
                                                             agent::AgentFlags flags, AgentEnvironment environment,
                                                             boost::asio::any_io_executor blocking);

// Boot line, optional sync task, enrollment from a staged token if needed, then the agent task
// until it returns.
boost::asio::awaitable<Status> run_managed_worker_inner(agent::Args args, agent::AgentReporter reporter, agent::AgentFlags flags,
                                                        bool poll_service, AgentEnvironment environment,
                                                        boost::asio::any_io_executor blocking);

}  // namespace zarn::modes
