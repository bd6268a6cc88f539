#include "modes/run_modes.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "modes/console_mode.hpp"
#include "modes/service_mode.hpp"
#include "modes/worker_modes.hpp"
#include "app/launch_forwarding.hpp"
#include "app/ui/desktop_mode.hpp"
#include "common/async_runtime.hpp"
#include "common/result.hpp"
#include "agent/config/uninstall.hpp"

namespace zarn::modes {
namespace {

void print_line(std::FILE* stream, const std::string& text) {
  std::fputs((text + "\n").c_str(), stream);
  std::fflush(stream);
}

void report_failure(std::string_view prefix, const Status& status) {
  if (!status) print_line(stderr, std::string(prefix) + status.error().render());
}

void run_service_mode(const agent::Args& args, const AgentEnvironment& environment) {
  run_system_service(args, environment);
}

void run_uninstall(const agent::Args& args) {
  auto status = uninstall_host_agent(args);
  if (status) {
    print_line(stdout, "Zarn Support Host Agent has been uninstalled from this Linux device.");
  } else {
    report_failure("Failed to uninstall Zarn Support Host Agent: ", status);
  }
}

void run_on_runtime(const agent::Args& args, const AgentEnvironment& environment, RunMode mode) {
  auto created = AsyncRuntime::create();
  if (!created) {
    print_line(stderr, "Failed to create the asynchronous runtime: " + created.error().message());
    return;
  }
  std::shared_ptr<AsyncRuntime> runtime = std::move(*created);
  switch (mode) {
    case RunMode::ManagedWorker:
      run_managed_worker_mode(*runtime, args, environment);
      return;
    case RunMode::Console:
      report_failure("Failed to run host agent: ",
                     runtime->block_on(run_headless(args, environment, runtime->blocking_pool().get_executor())));
      return;
    case RunMode::Desktop:
      // A running desktop instance takes the launch over; this process then opens nothing.
      if (app::try_forward_launch_to_existing_instance(args, environment.service_running)) return;
      report_failure("Failed to launch host agent UI: ", app::run_desktop_app(args, runtime, environment.service_running));
      return;
    case RunMode::Service:
    case RunMode::Uninstall:
      break;
  }
}

}  // namespace

RunMode select_run_mode(const agent::Args& args) {
  if (args.service) return RunMode::Service;
  if (args.uninstall) return RunMode::Uninstall;
  if (args.managed_worker) return RunMode::ManagedWorker;
  if (args.non_interactive || args.console) return RunMode::Console;
  return RunMode::Desktop;
}

bool mode_runs_sessions(RunMode mode) {
  return mode == RunMode::Service || mode == RunMode::ManagedWorker || mode == RunMode::Console;
}

void run_selected_mode(const agent::Args& args, const AgentEnvironment& environment) {
  const RunMode mode = select_run_mode(args);
  switch (mode) {
    case RunMode::Service:
      run_service_mode(args, environment);
      return;
    case RunMode::Uninstall:
      run_uninstall(args);
      return;
    case RunMode::ManagedWorker:
    case RunMode::Console:
    case RunMode::Desktop:
      run_on_runtime(args, environment, mode);
      return;
  }
}

}  // namespace zarn::modes
