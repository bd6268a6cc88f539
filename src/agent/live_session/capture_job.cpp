/*
 * Wraps one display's capture loop so no exception leaves the worker thread, and turns a failed
 * loop into an agent log line and an Error event.
 */
#include "agent/live_session/capture_job.hpp"

#include <fmt/format.h>

#include "common/log.hpp"

namespace zarn::agent {

void run_capture_job(session::CaptureLoopInputs inputs, session::CaptureLoopTiming timing,
                     const AgentReporter& reporter) noexcept {
  const std::uint32_t display = inputs.display_index;
  // The status keeps this error when the loop throws something not derived from std::exception,
  // because the catch-all leaves it untouched.
  Status status = Error("the capture loop stopped unexpectedly");
  try {
    status = session::run_capture_loop(std::move(inputs), std::move(timing));
  } catch (const std::exception& failure) {
    status = Error(fmt::format("the capture loop stopped unexpectedly: {}", failure.what()));
  } catch (...) {
  }
  if (status) return;
  const std::string cause = status.error().render();
  try {
    log::get(log::kAgent)->error("Capture loop error (display {}): {}", display, cause);
  } catch (...) {
  }
  emit(reporter, AppEvent{events::Error{fmt::format("Capture loop crashed (display {}): {}", display, cause)}});
}

}  // namespace zarn::agent
