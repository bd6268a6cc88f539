#include "agent/run_modes.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "common/async_runtime.hpp"
#include "common/result.hpp"

namespace zarn::agent {
namespace {

// Stands in for a mode this build does not contain yet; each call site is replaced by the
// mode's entry point when it lands.
Status not_available(std::string_view mode) {
  return fail(std::string(mode) + " is not yet available in this build");
}

void print_line(std::FILE* stream, const std::string& text) {
  std::fputs((text + "\n").c_str(), stream);
  std::fflush(stream);
}

void report_failure(std::string_view prefix, const Status& status) {
  if (!status) print_line(stderr, std::string(prefix) + status.error().render());
}

void run_service_mode(const Args& /*args*/) {
  report_failure("Failed to start Linux service mode: ", not_available("Service mode"));
}

void run_uninstall(const Args& /*args*/) {
  auto status = not_available("Uninstall");
  if (status) {
    print_line(stdout, "Zarn Support Host Agent has been uninstalled from this Linux device.");
  } else {
    report_failure("Failed to uninstall Zarn Support Host Agent: ", status);
  }
}

void run_on_runtime(const Args& args, RunMode mode) {
  auto created = AsyncRuntime::create();
  if (!created) {
    print_line(stderr, "Failed to create the asynchronous runtime: " + created.error().message());
    return;
  }
  std::shared_ptr<AsyncRuntime> runtime = std::move(*created);
  switch (mode) {
    case RunMode::ManagedWorker:
      report_failure("Failed to run managed host-agent worker: ", not_available("Managed worker mode"));
      return;
    case RunMode::Console:
      report_failure("Failed to run host agent: ", not_available("Console mode"));
      return;
    case RunMode::Desktop:
      // A running desktop instance would be offered the launch first.
      report_failure("Failed to launch host agent UI: ", not_available("The desktop application"));
      return;
    case RunMode::Service:
    case RunMode::Uninstall:
      break;
  }
  (void)args;
}

}  // namespace

RunMode select_run_mode(const Args& args) {
  if (args.service) return RunMode::Service;
  if (args.uninstall) return RunMode::Uninstall;
  if (args.managed_worker) return RunMode::ManagedWorker;
  if (args.non_interactive || args.console) return RunMode::Console;
  return RunMode::Desktop;
}

void run_selected_mode(const Args& args) {
  const RunMode mode = select_run_mode(args);
  switch (mode) {
    case RunMode::Service:
      run_service_mode(args);
      return;
    case RunMode::Uninstall:
      run_uninstall(args);
      return;
    case RunMode::ManagedWorker:
    case RunMode::Console:
    case RunMode::Desktop:
      run_on_runtime(args, mode);
      return;
  }
}

}  // namespace zarn::agent
