#include "agent/agent_reporter.hpp"

#include <cstdio>
#include <mutex>

#include "agent/runtime_log.hpp"

namespace zarn::agent {
namespace {

// Each step is isolated: a failing destination never keeps the event from the others.
template <class F>
void guarded(F&& step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

void print_console(const ConsoleOutput& output) {
  static std::mutex console_mutex;  // whole lines from concurrent tasks
  std::lock_guard lock(console_mutex);
  std::FILE* stream = output.to_stderr ? stderr : stdout;
  std::fwrite(output.text.data(), 1, output.text.size(), stream);
  std::fflush(stream);
}

}  // namespace

void emit(const AgentReporter& reporter, const AppEvent& event) noexcept {
  guarded([&] { append_runtime_log_line(runtime_log_text(event)); });
  if (reporter.app_events) {
    guarded([&] { reporter.app_events->send(event); });
  }
  if (reporter.runtime_state) {
    guarded([&] {
      reporter.runtime_state->with_lock(
          [&](service::ServiceRuntimeSnapshot& snapshot) { apply_event_to_runtime_snapshot(snapshot, event); });
    });
  }
  if (reporter.worker_state) {
    guarded([&] {
      reporter.worker_state->with_lock([&](service::ServiceRuntimeSnapshot& snapshot) {
        apply_event_to_runtime_snapshot(snapshot, event);
        if (reporter.report_worker_state) {
          const service::ServiceRuntimeSnapshot copy = snapshot;
          guarded([&] { reporter.report_worker_state(copy); });
        }
      });
    });
  }
  if (reporter.console) {
    guarded([&] { print_console(console_output(event)); });
  }
}

void log(const AgentReporter& reporter, std::string text) noexcept {
  guarded([&] { emit(reporter, events::Log{std::move(text)}); });
}

SessionLogSink make_session_log_sink(AgentReporter reporter) {
  return std::make_shared<const std::function<void(std::string_view)>>(
      [reporter = std::move(reporter)](std::string_view line) { log(reporter, std::string(line)); });
}

}  // namespace zarn::agent
