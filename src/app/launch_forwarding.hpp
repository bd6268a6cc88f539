#pragma once

#include <chrono>
#include <cstdint>

#include "agent/config/args.hpp"
#include "agent/enrollment/enrollment.hpp"
#include "app/local_command.hpp"

namespace zarn::app {

// What this launch asks of a running instance: hand over the enrollment token it carries
// (command line, environment or staged enrollment), else bring the window to the front.
// `service_running` as for agent::resolve_enrollment_token.
LocalHostCommand launch_command_for(const agent::Args& args, const agent::ServiceRunningProbe& service_running);

// Sends one command line to 127.0.0.1:<port>. True once it is written completely; nobody
// answers, so this cannot tell whether it was taken. Blocking: the connect is bounded by
// `connect_timeout`; the connection is then held until the instance closes it, 2 s at most.
bool send_local_command(const LocalHostCommand& command, std::uint16_t port,
                        std::chrono::milliseconds connect_timeout);

// The entry point's check before opening a window: true when a running desktop instance took
// the launch and this process must end. Waits at most about 250 ms when none runs.
bool try_forward_launch_to_existing_instance(const agent::Args& args,
                                             const agent::ServiceRunningProbe& service_running);

}  // namespace zarn::app
