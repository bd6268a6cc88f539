/*
 * Runs the whole capture pipeline against an Xvfb display of 1920x1080 at depth 24. A test pattern
 * is drawn, and one frame is captured on its own and converted to I420 to serve as the reference.
 * A second, native backend then feeds a capture worker running the capture loop into a recording
 * track, until at least 30 samples arrive. After the worker is stopped and joined, every sample
 * must decode to a full-size picture, and the first sample must be an IDR. The last picture's luma
 * must be close to the reference. The log must show one first-frame message and no capture error.
 */
#include <cstdlib>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "capture/x11_capture_backend.hpp"
#include "encoder/bgra_to_i420.hpp"
#include "integration/capture/x_test_client.hpp"
#include "session/capture_worker.hpp"
#include "session/capture_worker_loop.hpp"
#include "support/h264_probe.hpp"
#include "unit/session_media/media_fakes.hpp"

namespace zarn::session {
namespace {

using namespace std::chrono_literals;

// The whole capture pipeline on a real X server: native capture, conversion, OpenH264, and
// a recording track standing in for WebRTC; what was sent must decode to the screen.
TEST(CaptureLoopOnXvfb, SendsDecodableFramesOfTheScreen) {
  ZARN_START_XVFB(xvfb, test::XvfbServer::Options{1920, 1080, 24, {}, {}});
  ::setenv("DISPLAY", xvfb->display().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  test::draw_pattern(xvfb->display(), 1920, 1080, 5);

  auto reference_capture = capture::X11CaptureBackend::open(0);
  ASSERT_TRUE(reference_capture) << reference_capture.error().render();
  auto reference = (*reference_capture)->capture_frame();
  ASSERT_TRUE(reference) << reference.error().render();
  std::vector<std::uint8_t> y, u, v;
  // Only the luma plane y of this reference is used later. It is compared with the last decoded
  // picture, taken after the loop has run, and the pattern is drawn just once before this capture.
  ASSERT_TRUE(encoder::bgra_to_i420_strided_into(reference->data, 1920, 1080, reference->stride, y, u, v).ok());

  auto backend = capture::X11CaptureBackend::open(0);
  ASSERT_TRUE(backend) << backend.error().render();
  ASSERT_TRUE((*backend)->native());
  test::LogLines log;
  auto stop = std::make_shared<StopSignal>();
  auto track = std::make_shared<test::RecordingTrack>();
  CaptureLoopInputs inputs;
  inputs.backend = std::move(*backend);
  inputs.sink = log.sink();
  inputs.active_display = new_active_display(0);
  inputs.network_pressure = new_network_pressure();
  inputs.track = track;
  inputs.keyframe_request = new_keyframe_request();
  // Shared with the worker lambda so that the loop's result can be read here after join. It stays
  // empty if run_capture_loop never returned.
  auto status = std::make_shared<std::optional<Status>>();
  CaptureWorker worker = spawn_capture_worker(stop, [inputs = std::move(inputs), status](const StopSignal& signal) mutable {
    *status = run_capture_loop(std::move(inputs), timing_until(signal));
  });
  // About a second of stream at 30 fps (longer on a slow or sanitised build).
  ASSERT_TRUE(track->wait_for_samples(30, 90s));
  // The stop is requested only once enough samples have arrived. The join must come before status
  // is read, because the worker thread writes it.
  stop->request_stop();
  worker.join();
  ASSERT_TRUE(status->has_value());
  ASSERT_TRUE((*status)->ok()) << (*status)->error().render();

  const auto samples = track->samples();
  ASSERT_GE(samples.size(), 30u);
  EXPECT_TRUE(test::is_idr(samples.front().bytes));
  test::H264TestDecoder decoder;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    auto picture = decoder.decode(samples[i].bytes);
    ASSERT_TRUE(picture.has_value()) << "sample " << i;
    ASSERT_EQ(picture->width, 1920);
    ASSERT_EQ(picture->height, 1080);
    if (i + 1 == samples.size()) {
      // Lossy, but close to the screen's own luma on average.
      double difference = 0;
      // Mean absolute luma difference over all 1920x1080 pixels. For example, a total of 3.5 per
      // pixel passes and 4.0 fails. Earlier samples are only checked for decoding and size.
      for (std::size_t p = 0; p < y.size(); ++p) difference += std::abs(int{picture->y[p]} - int{y[p]});
      EXPECT_LT(difference / static_cast<double>(y.size()), 4.0);
    }
  }
  EXPECT_EQ(log.starting_with("First encoded frame sent successfully").size(), 1u);
  EXPECT_TRUE(log.starting_with("First capture error").empty());
}

}  // namespace
}  // namespace zarn::session
