#include "modes/console_mode.hpp"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <utility>

#include "agent/config/config.hpp"
#include "agent/control_plane/agent_task.hpp"
#include "agent/enrollment/enrollment.hpp"
#include "common/blocking_call.hpp"
#include "common/env.hpp"

namespace zarn::modes {
namespace {

namespace asio = boost::asio;

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

std::string rule() { return "  " + repeat("─", 46) + "\n"; }

void print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void print_line(std::string_view text) { print(std::string(text) + "\n"); }

agent::AgentReporter console_reporter(std::shared_ptr<agent::EventWriter> writer) {
  agent::AgentReporter reporter;
  reporter.writer = std::move(writer);
  reporter.console = true;
  return reporter;
}

void print_enrolled(const agent::AgentConfig& config) {
  print_line("  ✓ Enrollment successful!");
  print_line("  ✓ Active registrations: " + std::to_string(config.registrations.size()));
  print_line("");
}

}  // namespace

std::string console_clear_sequence() { return "\x1b[2J\x1b[H"; }

std::string console_banner() {
  return "\n  ╔" + repeat("═", 46) + "╗\n  ║" + std::string(8, ' ') + "Zarn Support · Host Agent" + std::string(13, ' ') +
         "║\n  ╚" + repeat("═", 46) + "╝\n\n";
}

std::string console_start_block() {
  return rule() + "  Starting agent... (keep this window open)\n  The agent will listen for remote support\n" +
         "  sessions from your IT team.\n" + rule() + "\n";
}

bool can_prompt(const agent::Args& args) { return !args.non_interactive && isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1; }

std::string prompt(std::string_view label, std::string_view default_value) {
  if (default_value.empty()) {
    print("  " + std::string(label) + " ");
  } else {
    print("  " + std::string(label) + " [" + std::string(default_value) + "]: ");
  }
  std::string line;
  // End of input and read errors both count as an empty answer.
  if (!std::getline(std::cin, line)) line.clear();
  std::string answer = trim_copy(line);
  return answer.empty() ? std::string(default_value) : answer;
}

namespace {

asio::awaitable<Status> run_console(agent::Args args, AgentEnvironment environment, agent::AgentReporter reporter,
                                    asio::any_io_executor blocking) {
  bool interactive = can_prompt(args);
  if (interactive) print(console_clear_sequence());
  print(console_banner());

  std::optional<agent::AgentConfig> stored = load_config(args);
  std::optional<std::string> token = resolve_enrollment_token(args, environment.service_running);
  agent::AgentConfig config;

  if (!token && stored) {
    print_line("  ✓ Device already enrolled: " + stored->device_id);
    print_line("  ✓ Server: " + stored->server_url);
    print_line("  ✓ Active registrations: " + std::to_string(stored->registrations.size()));
    print_line("");
    config = std::move(*stored);
  } else if (!token) {
    std::string default_url = resolve_server_url(args);
    if (!interactive)
      co_return fail(
          "Host agent is not enrolled. Provide --enrollment-token or ZARN_ENROLLMENT_TOKEN for unattended installation.");
    print_line("  This device is not yet enrolled.");
    print_line("  You'll need the enrollment token from your IT admin.");
    print_line("");
    auto ask_url = [default_url] { return prompt("Server URL:", default_url); };
    std::string server_url = co_await run_blocking(blocking, std::move(ask_url));
    auto ask_token = [] { return prompt("Enrollment Token:", ""); };
    std::string typed = co_await run_blocking(blocking, std::move(ask_token));
    if (typed.empty()) co_return fail("Enrollment token is required");
    print_line("");
    print_line("  Enrolling...");
    auto enrollment = enroll(std::move(server_url), std::move(typed), args, reporter, blocking);
    auto enrolled = co_await std::move(enrollment);
    if (!enrolled) co_return std::move(enrolled).error();
    print_line("");
    print_enrolled(*enrolled);
    config = std::move(*enrolled);
  } else {
    std::string server_url = stored ? stored->server_url : resolve_server_url(args);
    if (!stored) {
      print_line("  Enrolling unattended device...");
    } else {
      print_line("  ✓ Existing Zarn Support host agent found");
      print_line("  ✓ Switching to add-tenant / reauthorize flow");
    }
    print_line("");
    auto enrollment = enroll(std::move(server_url), std::move(*token), args, reporter, blocking);
    auto enrolled = co_await std::move(enrollment);
    if (!enrolled) co_return std::move(enrolled).error();
    print_enrolled(*enrolled);
    config = std::move(*enrolled);
  }

  print(console_start_block());
  auto agent = start_agent_task(std::move(config), std::move(reporter), agent::AgentFlags{}, std::move(environment.run_session),
                                std::move(blocking));
  co_return co_await std::move(agent);
}

}  // namespace

asio::awaitable<Status> run_headless(agent::Args args, AgentEnvironment environment, asio::any_io_executor blocking) {
  auto writer = std::make_shared<agent::EventWriter>(agent::EventWriterDestinations{});
  auto console = run_console(std::move(args), std::move(environment), console_reporter(writer), blocking);
  Status status = co_await std::move(console);
  co_await close_event_writer(std::move(writer), std::move(blocking));
  co_return status;
}

}  // namespace zarn::modes
