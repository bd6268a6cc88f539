#include "modes/worker_modes.hpp"

#include <cstdio>

#include "modes/managed_worker.hpp"
#include "service/control_client.hpp"

namespace zarn::modes {

void run_managed_worker_mode(AsyncRuntime& runtime, const agent::Args& args, const AgentEnvironment& environment) {
  auto finished = runtime.block_on(run_managed_worker(args, environment, runtime.blocking_pool().get_executor()));
  if (!finished) {
    std::fprintf(stderr, "Failed to run managed host-agent worker: %s\n", finished.error().render().c_str());
    std::fflush(stderr);
  }
}

Result<bool> query_service_running() {
  auto answer = service::query_service_state();
  if (!answer) return std::move(answer).error();
  if (auto* state = std::get_if<service::StateResponse>(&*answer)) return state->snapshot.running;
  if (std::holds_alternative<service::AckResponse>(*answer)) {
    return fail("Host-agent service returned an acknowledgement instead of runtime state");
  }
  return false;
}

}  // namespace zarn::modes
