/*
 * Runs run_capture_job once on a manual clock with a scripted 64x48 backend and checks what it
 * reports. A loop whose encoder fails to start logs the error on the agent logger and sends one
 * Error event through the reporter. A loop that stops at its first wait sends and logs nothing.
 * The fixture supplies the reporter, log capture and timing, which each test adjusts before run().
 */
#include "agent/live_session/capture_job.hpp"

#include <gtest/gtest.h>

#include "agent/events/app_event_channel.hpp"
#include "common/log.hpp"
#include "support/log_capture.hpp"
#include "unit/session_media/media_fakes.hpp"

namespace zarn::agent {
namespace {

session::CaptureLoopInputs loop_inputs(std::uint32_t display, ManualClock& clock, test::LogLines& lines) {
  session::CaptureLoopInputs inputs;
  inputs.display_index = display;
  inputs.backend = std::make_unique<test::ScriptedBackend>(
      capture::ScreenSize{64, 48}, [](std::uint64_t) { return test::desktop_frame(64, 48); }, &clock);
  inputs.sink = lines.sink();
  inputs.active_display = session::new_active_display(0);
  inputs.network_pressure = session::new_network_pressure();
  inputs.track = std::make_shared<test::RecordingTrack>();
  inputs.keyframe_request = session::new_keyframe_request();
  return inputs;
}

std::vector<std::string> error_events(AppEventChannel& channel) {
  std::vector<std::string> out;
  // Drains the channel, keeping only Error texts and dropping every other kind of event.
  while (auto event = channel.try_receive()) {
    if (const auto* error = std::get_if<events::Error>(&*event)) out.push_back(error->text);
  }
  return out;
}

// One capture job on a manual clock, its Error events and its agent log lines recorded.
class CaptureJob : public ::testing::Test {
 protected:
  CaptureJob() {
    reporter_.app_events = std::make_shared<AppEventChannel>();
    timing_.clock = &clock_;
  }

  // timing_ is moved into the job, so each test sets it once before calling run.
  void run(std::uint32_t display) { run_capture_job(loop_inputs(display, clock_, lines_), std::move(timing_), reporter_); }

  ManualClock clock_;
  test::LogLines lines_;
  test::LogCapture agent_log_{log::kAgent};
  AgentReporter reporter_;
  session::CaptureLoopTiming timing_;
};

TEST_F(CaptureJob, FailedLoopIsLoggedAndReportedWithItsCauses) {
  // pause always returns true, so the loop keeps going and reaches encoder creation, which fails.
  timing_.pause = [](std::chrono::nanoseconds) { return true; };
  timing_.make_encoder = [](std::uint32_t, std::uint32_t,
                            const SessionLogSink&) -> Result<std::unique_ptr<encoder::H264EncoderKind>> {
    return fail("no OpenH264 library");
  };

  run(1);

  // The event says crashed and the log line says error; both carry the display index and the
  // encoder failure chain.
  EXPECT_EQ(error_events(*reporter_.app_events),
            std::vector<std::string>{
                "Capture loop crashed (display 1): Failed to initialize H.264 encoder: no OpenH264 library"});
  EXPECT_EQ(agent_log_.count_containing(
                "Capture loop error (display 1): Failed to initialize H.264 encoder: no OpenH264 library"),
            1);
}

TEST_F(CaptureJob, LoopThatStopsCleanlyReportsNothing) {
  timing_.pause = [](std::chrono::nanoseconds) { return false; };  // stop at the first wait

  run(0);

  EXPECT_TRUE(error_events(*reporter_.app_events).empty());
  EXPECT_EQ(agent_log_.count_containing("Capture loop error"), 0);
}

}  // namespace
}  // namespace zarn::agent
