#pragma once

#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/config/args.hpp"
#include "modes/agent_environment.hpp"
#include "common/result.hpp"

namespace zarn::modes {

// Console mode: banner, enrollment (from a token, a staged enrollment or the terminal), then the
// agent task in the foreground with every event printed. Returns the agent task's result or the
// enrollment failure. `blocking` takes terminal reads and HTTP transfers.
boost::asio::awaitable<Status> run_headless(agent::Args args, AgentEnvironment environment,
                                            boost::asio::any_io_executor blocking);

// True unless --non-interactive is set, and only when standard input and output are terminals.
bool can_prompt(const agent::Args& args);

// Prints "  <label> [<default>]: " (or "  <label> " without a default), reads one line and
// returns it trimmed, or the default for an empty answer or end of input. Blocking.
std::string prompt(std::string_view label, std::string_view default_value);

// The screen pieces, exactly as printed.
std::string console_clear_sequence();
std::string console_banner();
std::string console_start_block();

}  // namespace zarn::modes
