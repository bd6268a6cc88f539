#pragma once

#include "agent/events/app_event.hpp"
#include "common/clock.hpp"
#include "service/runtime_snapshot.hpp"

namespace zarn::agent {

// Folds one event into the snapshot; events without a snapshot meaning leave it unchanged.
// The clock stamps heartbeats.
void apply_event_to_runtime_snapshot(service::ServiceRuntimeSnapshot& snapshot, const AppEvent& event,
                                     const Clock& clock = system_clock());

}  // namespace zarn::agent
