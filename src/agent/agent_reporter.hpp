#pragma once

#include <functional>
#include <memory>
#include <string>

#include "agent/app_event.hpp"
#include "agent/app_event_channel.hpp"
#include "agent/snapshot_events.hpp"
#include "common/session_log.hpp"

namespace zarn::agent {

// Sends a worker's snapshot to the background service. Called with the snapshot lock held, so
// reports arrive in event order; failures are the callee's to swallow.
using WorkerStateReporter = std::function<void(const service::ServiceRuntimeSnapshot&)>;

// Where agent events go. Cheap to copy; every agent task holds its own copy. Each part is
// optional and independent of the others; the runtime log file is always written.
struct AgentReporter {
  std::shared_ptr<AppEventChannel> app_events;   // desktop application
  service::SharedRuntimeSnapshot runtime_state;           // served by the service control listener
  service::SharedRuntimeSnapshot worker_state;            // folded, then reported with report_worker_state
  WorkerStateReporter report_worker_state;
  bool console = false;                          // print console lines
};

// Fans the event out: runtime log file, app channel, runtime_state, worker_state (+ report),
// console, in that order. Thread-safe; never fails and never throws.
void emit(const AgentReporter& reporter, const AppEvent& event) noexcept;

// emit(reporter, events::Log{text}).
void log(const AgentReporter& reporter, std::string text) noexcept;

// The sink of one technician session: every transport line becomes a Log event reported
// through the sink's own copy of `reporter`.
SessionLogSink make_session_log_sink(AgentReporter reporter);

}  // namespace zarn::agent
