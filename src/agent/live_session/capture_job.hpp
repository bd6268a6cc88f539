#pragma once

#include "agent/events/agent_reporter.hpp"
#include "session/capture_worker_loop.hpp"

namespace zarn::agent {

// The body of one display's capture worker: runs the capture loop until it stops and, when the
// loop ends with an error, logs it at Error level and reports an Error event, both with the
// whole cause chain, so a display that never got video does not go unnoticed. Runs on the
// worker's own thread; never throws.
void run_capture_job(session::CaptureLoopInputs inputs, session::CaptureLoopTiming timing,
                     const AgentReporter& reporter) noexcept;

}  // namespace zarn::agent
