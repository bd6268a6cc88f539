#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "session/capture_worker.hpp"
#include "session/capture_worker_loop.hpp"
#include "support/h264_probe.hpp"
#include "unit/session_media/media_fakes.hpp"

namespace zarn::session {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;
using test::desktop_frame;
using test::LogLines;
using test::RecordingTrack;
using test::ScriptedBackend;

constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 48;

ScriptedBackend::Script moving_desktop() {
  return [](std::uint64_t call) -> Result<capture::CapturedFrame> {
    return desktop_frame(kWidth, kHeight, static_cast<std::uint32_t>(call % 20));
  };
}

ScriptedBackend::Script captures_then_fails(std::uint64_t good_frames) {
  return [good_frames](std::uint64_t call) -> Result<capture::CapturedFrame> {
    if (call < good_frames) return desktop_frame(kWidth, kHeight);
    return fail(Error("no frame", Error("X server went away")));
  };
}

// One capture loop on a manual clock: sleeping advances the clock, the run ends at `run_for`.
struct LoopRun {
  explicit LoopRun(std::uint32_t index, ScriptedBackend::Script script, std::uint64_t active = 0)
      : display_index(index), active_display(new_active_display(0)), track(std::make_shared<RecordingTrack>(&clock)) {
    active_display->store(active);
    auto scripted = std::make_unique<ScriptedBackend>(capture::ScreenSize{kWidth, kHeight}, std::move(script), &clock);
    backend = scripted.get();
    capture_times = scripted->capture_times;
    recycled = scripted->recycled;
    compositing = scripted->compositing;
    owned_backend = std::move(scripted);
  }

  Status run(std::chrono::milliseconds run_for) {
    start = clock.steady_now();
    const auto end = start + run_for;
    CaptureLoopInputs inputs;
    inputs.display_index = display_index;
    inputs.backend = std::move(owned_backend);
    inputs.sink = log.sink();
    inputs.active_display = active_display;
    inputs.network_pressure = pressure;
    inputs.track = track;
    inputs.keyframe_request = keyframe_request;
    inputs.outbound = outbound;
    CaptureLoopTiming timing;
    timing.clock = &clock;
    timing.pause = [this, end](std::chrono::nanoseconds duration) {
      pauses.push_back(duration);
      clock.advance(duration);
      if (on_pause) on_pause(clock.steady_now() - start);
      return clock.steady_now() < end;
    };
    return run_capture_loop(std::move(inputs), std::move(timing));
  }

  // Gaps between consecutive captures.
  std::vector<std::chrono::milliseconds> capture_intervals() const {
    std::vector<std::chrono::milliseconds> out;
    for (std::size_t i = 1; i < capture_times->size(); ++i) {
      out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>((*capture_times)[i] - (*capture_times)[i - 1]));
    }
    return out;
  }
  std::vector<std::chrono::milliseconds> sample_offsets() const {
    std::vector<std::chrono::milliseconds> out;
    for (const auto& sample : track->samples()) {
      out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(sample.at - start));
    }
    return out;
  }

  ManualClock clock;
  std::uint32_t display_index;
  LogLines log;
  ActiveDisplay active_display;
  NetworkPressure pressure = new_network_pressure();
  KeyframeRequest keyframe_request = new_keyframe_request();
  OutboundTextSender outbound;
  std::shared_ptr<RecordingTrack> track;
  std::unique_ptr<capture::CaptureBackend> owned_backend;
  ScriptedBackend* backend = nullptr;  // for setting up; the loop destroys it when run() ends
  std::shared_ptr<std::vector<steady_clock::time_point>> capture_times;
  std::shared_ptr<std::vector<std::vector<std::uint8_t>>> recycled;
  std::shared_ptr<bool> compositing;
  std::vector<std::chrono::nanoseconds> pauses;
  std::function<void(steady_clock::duration)> on_pause;
  steady_clock::time_point start;
};

std::vector<std::chrono::milliseconds> repeated(std::chrono::milliseconds interval, std::size_t count) {
  return std::vector<std::chrono::milliseconds>(count, interval);
}

TEST(CaptureLoop, PassIntervalsFollowRoleAndPressure) {
  struct Case {
    const char* name;
    std::uint32_t index;
    std::uint64_t active, pressure;
    std::chrono::milliseconds interval;
    const char* role_line;
  };
  const Case cases[] = {
      {"active", 1, 1, 0, 33ms, "Display 1 role changed: active (focused) (technician-selected index=1)"},
      {"background", 0, 1, 0, 500ms, "Display 0 role changed: thumbnail (background) (technician-selected index=1)"},
      {"background under pressure", 0, 1, 2, 500ms,
       "Display 0 role changed: thumbnail (background) (technician-selected index=1)"},
      {"constrained", 1, 1, 1, 67ms, "Display 1 role changed: active (focused) (technician-selected index=1)"},
      {"severe", 1, 1, 2, 100ms, "Display 1 role changed: active (focused) (technician-selected index=1)"},
      {"all displays", 0, kAllDisplays, 0, 33ms, "Display 0 role changed: All Displays (technician-selected index=all)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopRun run(c.index, moving_desktop(), c.active);
    run.pressure->store(c.pressure);
    ASSERT_TRUE(run.run(2000ms).ok());
    const auto intervals = run.capture_intervals();
    ASSERT_GE(intervals.size(), 3u);
    EXPECT_EQ(intervals, repeated(c.interval, intervals.size()));
    EXPECT_EQ(run.track->samples().size(), run.capture_times->size());
    EXPECT_EQ(run.log.starting_with("Display " + std::to_string(c.index) + " role changed"),
              std::vector<std::string>{c.role_line});
  }
}

TEST(CaptureLoop, SleepsOnlyTheRestOfTheIntervalAndYieldsAfterAnOverrun) {
  LoopRun quick(0, moving_desktop());
  quick.backend->capture_time = 5ms;
  ASSERT_TRUE(quick.run(500ms).ok());
  EXPECT_EQ(quick.capture_intervals(), repeated(33ms, quick.capture_intervals().size()));
  EXPECT_EQ(quick.pauses.front(), 28ms);

  LoopRun slow(0, moving_desktop());
  slow.backend->capture_time = 40ms;
  ASSERT_TRUE(slow.run(500ms).ok());
  EXPECT_EQ(slow.capture_intervals(), repeated(40ms, slow.capture_intervals().size()));
  EXPECT_EQ(slow.pauses.front(), 0ms);
}

TEST(CaptureLoop, RoleChangeTakesEffectOnTheNextPass) {
  LoopRun run(0, moving_desktop(), 1);
  run.on_pause = [&run](steady_clock::duration since_start) {
    if (since_start >= 500ms) run.active_display->store(kAllDisplays);
  };
  ASSERT_TRUE(run.run(700ms).ok());
  const auto intervals = run.capture_intervals();
  ASSERT_GE(intervals.size(), 3u);
  EXPECT_EQ(intervals[0], 500ms);
  EXPECT_EQ(std::vector(intervals.begin() + 1, intervals.end()), repeated(33ms, intervals.size() - 1));
  EXPECT_EQ(run.log.starting_with("Display 0 role changed"),
            (std::vector<std::string>{"Display 0 role changed: thumbnail (background) (technician-selected index=1)",
                                      "Display 0 role changed: All Displays (technician-selected index=all)"}));
}

TEST(CaptureLoop, StalledCaptureKeepsTheStreamAliveWithTheLastFrame) {
  struct Case {
    const char* name;
    std::uint64_t active;
    std::chrono::milliseconds interval;
    const char* keepalive_line;
  };
  const Case cases[] = {
      {"active", 0, 33ms, "Idle desktop keepalive enabled for display 0 (~30 fps while active)"},
      {"background", 1, 500ms, "Idle desktop keepalive enabled for display 0 (~2 fps while active)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopRun run(0, captures_then_fails(1), c.active);
    ASSERT_TRUE(run.run(3000ms).ok());
    const auto offsets = run.sample_offsets();
    ASSERT_GE(offsets.size(), 5u);
    for (std::size_t i = 0; i < offsets.size(); ++i) EXPECT_EQ(offsets[i], c.interval * i);
    EXPECT_EQ(run.log.starting_with("Idle desktop keepalive"), std::vector<std::string>{c.keepalive_line});
    EXPECT_EQ(run.log.starting_with("First capture error"),
              std::vector<std::string>{"First capture error (logged once): no frame: X server went away"});
    // Re-sent samples carry the real time since the previous one.
    EXPECT_EQ(run.track->samples().back().duration, c.interval);
    EXPECT_TRUE(run.recycled->empty());  // the one frame stays current
  }
}

TEST(CaptureLoop, CaptureFailingFromTheStartSendsNothing) {
  LoopRun run(0, captures_then_fails(0));
  ASSERT_TRUE(run.run(1000ms).ok());
  EXPECT_GE(run.capture_times->size(), 30u);
  EXPECT_TRUE(run.track->samples().empty());
  EXPECT_EQ(run.log.starting_with("First capture error").size(), 1u);
  EXPECT_TRUE(run.log.starting_with("Idle desktop keepalive").empty());
}

TEST(CaptureLoop, SetupLinesFirstFrameAndKeyframes) {
  LoopRun run(1, moving_desktop(), 1);
  run.on_pause = [&run](steady_clock::duration since_start) {
    if (since_start == 330ms) run.keyframe_request->store(true);
  };
  ASSERT_TRUE(run.run(1000ms).ok());
  const auto lines = run.log.lines();
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(std::vector(lines.begin(), lines.begin() + 5),
            (std::vector<std::string>{
                "Starting capture loop for display 1 (64x48, target=30fps, host_cursor=separate)",
                "Using OpenH264 software encoder for 64x48",
                "H.264 encoder initialized successfully (backend=openh264)",
                "Capture pacing selected: active_interval=33ms (backend=openh264)",
                "First frame captured (64x48, 12288 bytes) fingerprint: avg_luma=126 dark_samples=0/64 "
                "top_left_bgra=80808080 center_bgra=80808080",
            }));
  EXPECT_EQ(run.log.starting_with("Forcing IDR keyframe").size(), 1u);
  EXPECT_FALSE(*run.compositing);

  const auto samples = run.track->samples();
  test::H264TestDecoder decoder;
  std::vector<std::size_t> idr;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (test::is_idr(samples[i].bytes)) idr.push_back(i);
    auto picture = decoder.decode(samples[i].bytes);
    ASSERT_TRUE(picture.has_value()) << i;
    EXPECT_EQ(picture->width, 64);
  }
  EXPECT_EQ(idr, (std::vector<std::size_t>{0, 10}));  // the request arrived before the pass at 330 ms
  // Every buffer but the current one went back to the backend.
  EXPECT_EQ(run.recycled->size(), samples.size() - 1);
  EXPECT_EQ(run.recycled->front().size(), kWidth * kHeight * 4);
}

TEST(CaptureLoop, NoFrameIsEncodedUntilTheTrackAcceptsThenTheHeldOneGoesAtOnceAsAnIdr) {
  LoopRun run(0, captures_then_fails(1));
  run.track->accepting_samples = false;
  std::size_t samples_while_held = 0;
  run.on_pause = [&](steady_clock::duration since_start) {
    if (since_start >= 300ms && !run.track->accepting_samples) {
      samples_while_held = run.track->samples().size();
      run.track->accepting_samples = true;
    }
  };
  ASSERT_TRUE(run.run(400ms).ok());
  EXPECT_EQ(samples_while_held, 0u);
  EXPECT_TRUE(run.log.starting_with("First non-empty encode").size() == 1);
  const auto offsets = run.sample_offsets();
  ASSERT_GE(offsets.size(), 2u);
  EXPECT_EQ(offsets.front(), 330ms);  // the first pass after the track accepted
  EXPECT_TRUE(test::is_idr(run.track->samples().front().bytes));
  EXPECT_TRUE(run.log.starting_with("Idle desktop keepalive").size() == 1);
}

TEST(CaptureLoop, CursorShapesAreForwardedWithoutWaiting) {
  LoopRun run(0, moving_desktop());
  run.backend->cursor_updates->push_back({"cursor", capture::CursorShapeType::kText, 1, 2, std::nullopt});
  run.backend->cursor_updates->push_back({"cursor", capture::CursorShapeType::kPointer, 3, 4, std::nullopt});
  run.backend->cursor_updates->push_back({"cursor", capture::CursorShapeType::kCustom, 0, 0, "\xff\xfe"});
  std::vector<std::string> queued;
  run.outbound = [&queued](std::string text) {
    if (queued.size() == 1) return false;  // the queue is full: dropped
    queued.push_back(std::move(text));
    return true;
  };
  ASSERT_TRUE(run.run(200ms).ok());
  EXPECT_EQ(queued, std::vector<std::string>{R"({"type":"cursor","shape":"text","hotX":1,"hotY":2})"});
  EXPECT_EQ(run.track->samples().size(), run.capture_times->size());
}

TEST(CaptureLoop, StatisticsLineEveryFiveSeconds) {
  LoopRun run(0, moving_desktop());
  run.backend->capture_time = 1ms;
  run.track->write_time = 2ms;
  ASSERT_TRUE(run.run(10100ms).ok());
  const auto stats = run.log.starting_with("Display 0 stats");
  ASSERT_EQ(stats.size(), 2u);
  // Passes start every 33 ms and end 3 ms later. The first report comes at the end of the pass
  // starting at 5016 ms (153 frames in 5.019 s), the second at the end of the one starting at
  // 10032 ms (152 more frames in 5.016 s).
  const auto samples = run.track->samples();
  ASSERT_GE(samples.size(), 305u);
  std::uint64_t first_bytes = 0;
  std::uint64_t second_bytes = 0;
  for (std::size_t i = 0; i < 305; ++i) (i < 153 ? first_bytes : second_bytes) += samples[i].bytes.size();
  const std::string b1 = std::to_string(first_bytes);
  const std::string total = std::to_string(first_bytes + second_bytes);
  const std::string b2 = std::to_string(second_bytes);
  const std::string timings =
      " avg_encode_ms=0.0 max_encode_ms=0.0 avg_send_ms=2.0 max_send_ms=2.0 avg_capture_ms=1.0 max_capture_ms=1.0 ";
  EXPECT_EQ(stats[0], "Display 0 stats [active backend=openh264]: sent=153 (+153) captured=153 (+153) keepalive=0 (+0) "
                      "capture_err=0 encode_empty=0 encode_err=0 send_err=0 (+0) bytes_sent=" + b1 + " (+" + b1 + ")" +
                          timings + "fps=30.5");
  EXPECT_EQ(stats[1], "Display 0 stats [active backend=openh264]: sent=305 (+152) captured=305 (+152) keepalive=0 (+0) "
                      "capture_err=0 encode_empty=0 encode_err=0 send_err=0 (+0) bytes_sent=" + total + " (+" + b2 +
                          ")" + timings + "fps=30.3");
}

TEST(CaptureLoop, EncoderCreationFailureEndsTheLoop) {
  ManualClock clock;
  LogLines log;
  CaptureLoopInputs inputs;
  auto backend = std::make_unique<ScriptedBackend>(capture::ScreenSize{1, 1}, moving_desktop(), &clock);
  auto captures = backend->capture_times;
  inputs.backend = std::move(backend);
  inputs.sink = log.sink();
  inputs.active_display = new_active_display(0);
  inputs.network_pressure = new_network_pressure();
  inputs.track = std::make_shared<RecordingTrack>();
  inputs.keyframe_request = new_keyframe_request();
  CaptureLoopTiming timing;
  timing.clock = &clock;
  timing.pause = [](std::chrono::nanoseconds) { return true; };
  const Status status = run_capture_loop(std::move(inputs), std::move(timing));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().render(), "Failed to initialize H.264 encoder: H.264 dimensions must be at least 2x2");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "Starting capture loop for display 0 (1x1, target=30fps, host_cursor=separate)",
                             "ERROR H.264 encoder init: H.264 dimensions must be at least 2x2"}));
  EXPECT_TRUE(captures->empty());
}

TEST(CaptureWorker, StopBeforeStartRunsNothing) {
  auto stop = std::make_shared<StopSignal>();
  stop->request_stop();
  std::atomic<bool> ran{false};
  CaptureWorker worker = spawn_capture_worker(stop, [&ran](const StopSignal&) { ran = true; });
  worker.join();
  EXPECT_FALSE(ran.load());
}

TEST(CaptureWorker, DroppingTheHandleStopsAndJoinsAndExceptionsStayInside) {
  auto stop = std::make_shared<StopSignal>();
  std::atomic<bool> woke{false};
  std::promise<void> started;
  {
    CaptureWorker waiting = spawn_capture_worker(stop, [&woke, &started](const StopSignal& signal) {
      started.set_value();
      woke = signal.wait_for(std::chrono::hours(1));
    });
    started.get_future().wait();
  }
  EXPECT_TRUE(woke.load());
  EXPECT_TRUE(stop->stop_requested());

  auto other = std::make_shared<StopSignal>();
  CaptureWorker throwing =
      spawn_capture_worker(other, [](const StopSignal&) { throw std::runtime_error("capture exploded"); });
  throwing.join();  // reaching here without std::terminate is the point
}

// A wake ends a worker's sleep (so a frame held for a track that just went live goes at once),
// whether it comes during the sleep or during the pass before it, and never reads as a stop.
TEST(CaptureWorker, WakeEndsTheSleepWithoutStopping) {
  StopSignal signal;
  std::uint64_t seen = 0;
  std::promise<void> sleeping;
  std::thread waker([&] {
    sleeping.get_future().wait();
    signal.wake();
  });
  std::atomic<bool> stopped{true};
  {
    std::jthread sleeper([&] {
      sleeping.set_value();
      stopped = signal.wait_for(std::chrono::hours(1), seen);
    });
  }
  waker.join();
  EXPECT_FALSE(stopped.load());
  EXPECT_EQ(seen, 1u);

  signal.wake();  // during the next pass
  EXPECT_FALSE(signal.wait_for(std::chrono::hours(1), seen));
  EXPECT_EQ(seen, 2u);

  signal.request_stop();
  EXPECT_TRUE(signal.wait_for(std::chrono::hours(1), seen));
}

TEST(CaptureWorker, StopEndsARunningLoopPromptly) {
  auto stop = std::make_shared<StopSignal>();
  auto track = std::make_shared<RecordingTrack>();
  auto status = std::make_shared<std::optional<Status>>();
  CaptureLoopInputs inputs;
  inputs.backend = std::make_unique<ScriptedBackend>(capture::ScreenSize{kWidth, kHeight}, moving_desktop(), nullptr);
  inputs.active_display = new_active_display(0);
  inputs.network_pressure = new_network_pressure();
  inputs.track = track;
  inputs.keyframe_request = new_keyframe_request();
  CaptureWorker worker = spawn_capture_worker(stop, [inputs = std::move(inputs), status](const StopSignal& signal) mutable {
    *status = run_capture_loop(std::move(inputs), timing_until(signal));
  });
  ASSERT_TRUE(track->wait_for_samples(3, 10s));
  const auto asked = steady_clock::now();
  stop->request_stop();
  worker.join();
  EXPECT_LT(steady_clock::now() - asked, 1s);  // generous: only a hang would fail
  ASSERT_TRUE(status->has_value());
  EXPECT_TRUE((*status)->ok());
  // Samples arrived at the active rate.
  const auto samples = track->samples();
  EXPECT_GE(samples[2].at - samples[1].at, 25ms);
}

}  // namespace
}  // namespace zarn::session
