#include "modes/managed_worker.hpp"

#include <unistd.h>

#include <memory>
#include <string>

#include "agent/config/config.hpp"
#include "agent/control_plane/agent_task.hpp"
#include "agent/enrollment/enrollment.hpp"
#include "modes/worker_sync.hpp"
#include "common/current_user.hpp"
#include "common/debug_text.hpp"
#include "common/env.hpp"
#include "common/run_beside.hpp"
#include "service/control_client.hpp"
#include "service/managed_service.hpp"

namespace zarn::modes {
namespace {

std::string executable_text() {
  const Result<std::filesystem::path> path = service::current_executable_path();
  return path ? path->string() : "<unknown-exe>";
}

// Enrolls when a token is staged, then runs the unattended runtime until it ends.
boost::asio::awaitable<Status> run_enrolled_worker(agent::Args args, agent::AgentReporter reporter, agent::AgentFlags flags,
                                                   AgentEnvironment environment, boost::asio::any_io_executor blocking) {
  std::optional<agent::AgentConfig> config = load_config(args);
  std::optional<std::string> token = resolve_enrollment_token(args, environment.service_running);
  if (!token) {
    if (!config) {
      append_runtime_log(reporter, "Managed worker has no config or staged enrollment payload; aborting startup");
      co_return fail("Managed host-agent worker is not enrolled. Stage an enrollment payload before launching the worker.");
    }
    append_runtime_log(reporter, "Managed worker loaded existing config for installation " +
                                     config->installation_id + " with " +
                                     std::to_string(config->registrations.size()) + " registration(s)");
  } else {
    std::string server_url = config ? config->server_url : resolve_server_url(args);
    append_runtime_log(reporter, "Managed worker enrolling from staged token against " + server_url);
    auto enrollment = enroll(std::move(server_url), std::move(*token), args, reporter, blocking);
    auto enrolled = co_await std::move(enrollment);
    if (!enrolled) co_return std::move(enrolled).error();
    config = std::move(*enrolled);
  }

  append_runtime_log(reporter, "Managed worker starting unattended runtime");
  auto agent = start_agent_task(std::move(*config), std::move(reporter), std::move(flags),
                                std::move(environment.run_session), std::move(blocking));
  co_return co_await std::move(agent);
}

}  // namespace

boost::asio::awaitable<Status> run_managed_worker_inner(agent::Args args, agent::AgentReporter reporter, agent::AgentFlags flags,
                                                        bool poll_service, AgentEnvironment environment,
                                                        boost::asio::any_io_executor blocking) {
  append_runtime_log(reporter, "Managed worker boot: pid=" + std::to_string(::getpid()) +
                                   " session_name=" + debug_optional(env_var("SESSIONNAME")) +
                                   " username=" + current_user_name().value_or("unknown") + " exe=" + executable_text() +
                                   " config_path=" + get_config_path(args).string() +
                                   " server_override=" + debug_optional(args.server_url));
  if (!poll_service) {
    auto worker = run_enrolled_worker(std::move(args), std::move(reporter), std::move(flags), std::move(environment),
                                      std::move(blocking));
    co_return co_await std::move(worker);
  }
  // The service's orders are pulled for as long as the worker runs, and no longer.
  auto sync = run_worker_sync_task(flags.stop, flags.pause, flags.reconnect, reporter, blocking);
  auto worker = run_enrolled_worker(std::move(args), std::move(reporter), std::move(flags), std::move(environment),
                                    std::move(blocking));
  auto synced = run_beside(std::move(worker), std::move(sync));
  co_return co_await std::move(synced);
}

namespace {

// The worker with its own event writer to `destinations`, closed once the worker has ended.
boost::asio::awaitable<Status> run_with_event_writer(agent::Args args, agent::EventWriterDestinations destinations,
                                                     agent::AgentFlags flags, bool poll_service,
                                                     AgentEnvironment environment,
                                                     boost::asio::any_io_executor blocking) {
  agent::AgentReporter reporter;
  reporter.writer = std::make_shared<agent::EventWriter>(std::move(destinations));
  auto writer = reporter.writer;
  auto worker = run_managed_worker_inner(std::move(args), std::move(reporter), std::move(flags), poll_service,
                                         std::move(environment), blocking);
  Status status = co_await std::move(worker);
  co_await close_event_writer(std::move(writer), std::move(blocking));
  co_return status;
}

}  // namespace

boost::asio::awaitable<Status> run_managed_worker(agent::Args args, AgentEnvironment environment,
                                                  boost::asio::any_io_executor blocking) {
  agent::EventWriterDestinations destinations{
      nullptr, service::make_shared_snapshot(), [](const service::ServiceRuntimeSnapshot& snapshot) {
        (void)service::report_managed_worker_runtime_state(snapshot);
      }};
  auto worker = run_with_event_writer(std::move(args), std::move(destinations), agent::AgentFlags{}, true,
                                      std::move(environment), std::move(blocking));
  co_return co_await std::move(worker);
}

boost::asio::awaitable<Status> run_managed_worker_in_process(agent::Args args, service::SharedRuntimeSnapshot snapshot,
                                                             agent::AgentFlags flags, AgentEnvironment environment,
                                                             boost::asio::any_io_executor blocking) {
  auto worker = run_with_event_writer(std::move(args), agent::EventWriterDestinations{std::move(snapshot), nullptr, nullptr},
                                      std::move(flags), false, std::move(environment), std::move(blocking));
  co_return co_await std::move(worker);
}

}  // namespace zarn::modes
