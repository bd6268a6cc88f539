#pragma once

#include <cstdint>
#include <utility>

#include "common/result.hpp"
#include "service/control_messages.hpp"

namespace zarn::service {

// Client calls of the loopback control channel. Each opens one connection to the running
// background runtime (400 ms connect limit), sends one request line and reads the answer until
// the runtime closes; the exchange after connecting is bounded at 6 s, so a listener that never
// answers costs at most ~6.4 s. Blocking; any thread; no state kept between calls. A connection
// failure means no runtime is listening.
Result<ServiceControlResponse> send_service_control_command(const ServiceControlCommand& command);

// QueryState; a State or WorkerControl answer both mean "a runtime answered".
Result<ServiceControlResponse> query_service_state();

Result<ServiceRuntimeSnapshot> request_service_pause(bool paused);

struct WorkerControl {
  std::uint64_t reconnect_nonce = 0;
  bool paused = false;
};
Result<WorkerControl> sync_managed_worker_control(std::uint64_t last_reconnect_nonce);

Status report_managed_worker_runtime_state(const ServiceRuntimeSnapshot& snapshot);

// True when the answer shows a runtime that serves state (State or WorkerControl).
bool is_runtime_answer(const Result<ServiceControlResponse>& answer);

}  // namespace zarn::service
