#pragma once

#include <functional>
#include <memory>
#include <string>

#include "agent/events/app_event.hpp"
#include "agent/events/app_event_channel.hpp"
#include "agent/events/event_writer.hpp"
#include "agent/events/snapshot_events.hpp"
#include "common/session_log.hpp"

namespace zarn::agent {

// Where agent events go. Cheap to copy; every agent task holds its own copy. Each part is
// optional and independent of the others; the runtime log file is always written.
struct AgentReporter {
  std::shared_ptr<AppEventChannel> app_events;  // desktop application
  // The runtime log, the snapshots and the worker's report, written by the writer's thread. Its
  // owner (the run mode or application that made it) closes it at the end; without a writer, or
  // once it is closed, emit() appends the runtime-log line itself.
  std::shared_ptr<EventWriter> writer;
  bool console = false;  // print console lines
};

// Fans the event out: runtime log and snapshots (queued to the writer), app channel, console,
// in that order. Never blocks on the writer; with a writer it does no file or socket I/O except
// console printing, which stays in step with the console mode's own lines. Thread-safe; never
// fails and never throws.
void emit(const AgentReporter& reporter, const AppEvent& event) noexcept;

// A runtime-log line that is no event, kept in order with the reporter's events.
void append_runtime_log(const AgentReporter& reporter, std::string text) noexcept;

// emit(reporter, events::Log{text}).
void log(const AgentReporter& reporter, std::string text) noexcept;

// The sink of one technician session: every transport line becomes a Log event reported
// through the sink's own copy of `reporter`.
SessionLogSink make_session_log_sink(AgentReporter reporter);

}  // namespace zarn::agent
