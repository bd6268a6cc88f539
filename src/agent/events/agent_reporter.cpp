/*
 * Fans each agent event out to the reporter's destinations, with each step wrapped in guarded so a
 * throwing destination leaves the others running. With a writer, the runtime-log line is only
 * queued. Without one, or once post reports kClosed, the line is appended here directly. A session
 * log sink keeps its own reporter copy and turns each transport line into a Log event.
 */
#include "agent/events/agent_reporter.hpp"

#include <cstdio>

#include "agent/events/guarded.hpp"
#include "agent/events/runtime_log.hpp"
#include "common/mutex.hpp"

namespace zarn::agent {
namespace {

void print_console(const ConsoleOutput& output) {
  // The flush after every write makes each line appear at once, even on a buffered stdout.
  static Mutex console_mutex;  // whole lines from concurrent tasks
  MutexLock lock(console_mutex);
  std::FILE* stream = output.to_stderr ? stderr : stdout;
  std::fwrite(output.text.data(), 1, output.text.size(), stream);
  std::fflush(stream);
}

}  // namespace

void emit(const AgentReporter& reporter, const AppEvent& event) noexcept {
  guarded([&] {
    // kDropped gets no fallback: a line refused by a full queue is counted by the writer, not
    // appended here.
    if (!reporter.writer || reporter.writer->post(event) == EventWriter::Posted::kClosed) {
      append_runtime_log_line(runtime_log_text(event));
    }
  });
  if (reporter.app_events) {
    guarded([&] { reporter.app_events->send(event); });
  }
  if (reporter.console) {
    guarded([&] { print_console(console_output(event)); });
  }
}

void append_runtime_log(const AgentReporter& reporter, std::string text) noexcept {
  guarded([&] {
    if (!reporter.writer) {
      append_runtime_log_line(text);
      return;
    }
    // post_line consumes its argument, so a copy is moved in and the original stays available for
    // the direct append when the writer has closed.
    std::string copy = text;
    if (reporter.writer->post_line(std::move(copy)) == EventWriter::Posted::kClosed) append_runtime_log_line(text);
  });
}

void log(const AgentReporter& reporter, std::string text) noexcept {
  // Building the Log event allocates and can throw; guarded keeps this noexcept function from
  // terminating.
  guarded([&] { emit(reporter, events::Log{std::move(text)}); });
}

SessionLogSink make_session_log_sink(AgentReporter reporter) {
  return std::make_shared<const std::function<void(std::string_view)>>(
      [reporter = std::move(reporter)](std::string_view line) { log(reporter, std::string(line)); });
}

}  // namespace zarn::agent
