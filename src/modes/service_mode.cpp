#include "modes/service_mode.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "agent/events/runtime_log.hpp"
#include "modes/managed_worker.hpp"
#include "service/runtime_snapshot.hpp"
#include "common/async_runtime.hpp"
#include "common/log.hpp"
#include "common/run_beside.hpp"
#include "desktop_session/seat_user.hpp"
#include "service/control_listener.hpp"

namespace zarn::modes {
namespace {

constexpr const char* kModeLabel = "Linux system service";
constexpr const char* kServiceName = "ZarnSupportHostAgent";

void report_failure(const Error& error) {
  std::fprintf(stderr, "Failed to start Linux service mode: %s\n", error.render().c_str());
  std::fflush(stderr);
}

}  // namespace

void run_system_service(const agent::Args& args, const AgentEnvironment& environment) {
  log::get(log::kService)->info("Starting {} dispatcher for {}", kModeLabel, kServiceName);
  const std::string pid = std::to_string(::getpid());
  agent::append_runtime_log_line(std::string(kModeLabel) + " dispatcher starting for " + kServiceName + " (pid=" + pid + ")");
  agent::append_runtime_log_line(std::string(kModeLabel) + " starting for " + kServiceName + " (pid=" + pid + ")");

  agent::AgentFlags flags;
  auto reconnect_counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  service::SharedRuntimeSnapshot snapshot = service::make_shared_snapshot();
  snapshot->with_lock([&](service::ServiceRuntimeSnapshot& s) {
    s.paused = flags.pause->load();
    s.last_status_message = std::string(kModeLabel) + " starting";
  });

  auto runtime = AsyncRuntime::create();
  if (!runtime) {
    report_failure(std::move(runtime).error().context("Failed to create the asynchronous runtime"));
    return;
  }
  service::ServiceControlListenerOptions control;
  // The desktop user's window may pause the runtime and ask for reconnects; other accounts only query.
  control.active_session_uid = [] { return desktop_session::active_seat_uid(); };
  auto listener = service::bind_service_control_listener(
      (*runtime)->executor(),
      service::ServiceControlState{snapshot, flags.pause, reconnect_counter, flags.stop, flags.reconnect}, control);
  auto worker =
      run_managed_worker_in_process(args, snapshot, flags, environment, (*runtime)->blocking_pool().get_executor());
  // The control listener serves for as long as the worker runs.
  auto finished = listener ? (*runtime)->block_on(run_beside(std::move(worker), std::move(*listener)))
                           : (*runtime)->block_on(std::move(worker));
  if (!finished) report_failure(finished.error());
}

}  // namespace zarn::modes
