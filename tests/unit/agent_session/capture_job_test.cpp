#include "agent/capture_job.hpp"

#include <gtest/gtest.h>

#include "agent/app_event_channel.hpp"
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
  inputs.active_display = new_active_display(0);
  inputs.network_pressure = new_network_pressure();
  inputs.track = std::make_shared<test::RecordingTrack>();
  inputs.keyframe_request = new_keyframe_request();
  return inputs;
}

std::vector<std::string> error_events(AppEventChannel& channel) {
  std::vector<std::string> out;
  while (auto event = channel.try_receive()) {
    if (const auto* error = std::get_if<events::Error>(&*event)) out.push_back(error->text);
  }
  return out;
}

TEST(CaptureJob, FailedLoopIsLoggedAndReportedWithItsCauses) {
  ManualClock clock;
  test::LogLines lines;
  test::LogCapture agent_log(log::kAgent);
  AgentReporter reporter;
  reporter.app_events = std::make_shared<AppEventChannel>();
  session::CaptureLoopTiming timing;
  timing.clock = &clock;
  timing.pause = [](std::chrono::nanoseconds) { return true; };
  timing.make_encoder = [](std::uint32_t, std::uint32_t,
                           const SessionLogSink&) -> Result<std::unique_ptr<encoder::H264EncoderKind>> {
    return fail("no OpenH264 library");
  };

  run_capture_job(loop_inputs(1, clock, lines), std::move(timing), reporter);

  EXPECT_EQ(error_events(*reporter.app_events),
            std::vector<std::string>{
                "Capture loop crashed (display 1): Failed to initialize H.264 encoder: no OpenH264 library"});
  EXPECT_EQ(agent_log.count_containing(
                "Capture loop error (display 1): Failed to initialize H.264 encoder: no OpenH264 library"),
            1);
}

TEST(CaptureJob, LoopThatStopsCleanlyReportsNothing) {
  ManualClock clock;
  test::LogLines lines;
  test::LogCapture agent_log(log::kAgent);
  AgentReporter reporter;
  reporter.app_events = std::make_shared<AppEventChannel>();
  session::CaptureLoopTiming timing;
  timing.clock = &clock;
  timing.pause = [](std::chrono::nanoseconds) { return false; };  // stop at the first wait

  run_capture_job(loop_inputs(0, clock, lines), std::move(timing), reporter);

  EXPECT_TRUE(error_events(*reporter.app_events).empty());
  EXPECT_EQ(agent_log.count_containing("Capture loop error"), 0);
}

}  // namespace
}  // namespace zarn::agent
