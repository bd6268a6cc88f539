#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/wake_flag.hpp"
#include "service/runtime_snapshot.hpp"
#include "service/control_messages.hpp"

namespace zarn::service {

// What the background runtime shares with its control listener. Every member is shared with the
// agent task; the flags and the counter are atomics, the snapshot has its own lock.
struct ServiceControlState {
  SharedRuntimeSnapshot snapshot;
  std::shared_ptr<std::atomic<bool>> pause;
  // The reconnect nonce: raised by one for every reconnect request.
  std::shared_ptr<std::atomic<std::uint64_t>> reconnect_counter;
  std::shared_ptr<WakeFlag> stop;
  // Optional: set on a reconnect request when the agent runs in this process.
  std::shared_ptr<WakeFlag> reconnect;
};

// Applies one command to the shared state and builds its answer. Thread-safe.
ServiceControlResponse handle_service_control_command(const ServiceControlCommand& command,
                                                      const ServiceControlState& state);

}  // namespace zarn::service
