/*
 * Checks how raw BGRA frames are encoded to H.264 and written to a video track. It covers sample
 * timing, periodic and requested IDR keyframes, throttled error logging, counter bookkeeping and
 * the 8×8 frame fingerprint. Each test drives encode_and_send_frame against a real encoder, or the
 * scripted EmptyEncoder, a RecordingTrack and a ManualClock, then reads the SendCounters, the
 * recorded samples and the LogLines output. Every frame of the keyframe test follows the same
 * order: force_keyframe_if_needed, then encode_and_send_frame, then a clock advance. All state is
 * built fresh inside each test.
 */
#include <atomic>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/frame_send.hpp"
#include "session/keyframe.hpp"
#include "support/h264_probe.hpp"
#include "unit/session_media/media_fakes.hpp"

namespace zarn::session {
namespace {

using namespace std::chrono_literals;
using test::desktop_frame;
using test::LogLines;
using test::RecordingTrack;

// Copies the frame's data, width, height and stride, in that order, into the encoder's input view.
encoder::BgraFrameView view_of(const capture::CapturedFrame& frame) {
  return {frame.data, frame.width, frame.height, frame.stride};
}

// EXPECT_TRUE records a failed creation without stopping the test; the encoder is sized to match
// the frames the tests pass it.
std::unique_ptr<encoder::H264EncoderKind> real_encoder(std::uint32_t w, std::uint32_t h) {
  auto made = encoder::H264EncoderKind::create(w, h, nullptr);
  EXPECT_TRUE(made.ok());
  return std::move(*made);
}

// Hands out a scripted bitstream; stands in for a library skip, which OpenH264 with frame
// skipping disabled does not produce on demand.
class EmptyEncoder final : public encoder::H264EncoderKind {
 public:
  std::string_view backend_name() const override { return "empty"; }
  // Returns an empty bitstream on every call, whatever the input, so the "empty encode" branch of
  // encode_and_send_frame is taken each time.
  Result<std::span<const std::uint8_t>> encode(const encoder::BgraFrameView&) override {
    return std::span<const std::uint8_t>();
  }
  // Does nothing, so a keyframe request cannot change this encoder's output.
  void force_intra() override {}
};

// With no earlier success the fallback (33 ms) is used; otherwise the duration is now minus the
// last success (41 ms here), and equal or reversed times clamp to 0 rather than going negative.
TEST(SampleDuration, FallbackFirstThenTimeSinceLastSuccess) {
  const auto t0 = std::chrono::steady_clock::time_point{} + 10s;
  EXPECT_EQ(sample_duration_since_last(std::nullopt, t0, 33ms), 33ms);
  EXPECT_EQ(sample_duration_since_last(t0, t0 + 41ms, 33ms), 41ms);
  EXPECT_EQ(sample_duration_since_last(t0, t0, 33ms), 0ms);
  EXPECT_EQ(sample_duration_since_last(t0 + 1ms, t0, 33ms), 0ms);
}

// With no request, IDRs land on frames 0 and 60, one every kKeyframeInterval sent frames. A
// request before frame 10 forces an IDR there and restarts the count, so the next periodic IDR is
// 10 + 60 = 70.
TEST(KeyframeControl, IdrOnFirstFrameEverySixtySentAndOnRequest) {
  struct Case {
    const char* name;
    int request_before;  // frame index whose send is preceded by a request, -1 for none
    std::vector<std::size_t> idr_frames;
  };
  const Case cases[] = {
      {"periodic", -1, {0, 60}},
      {"peer request restarts the count", 10, {0, 10, 70}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    LogLines log;
    RecordingTrack track;
    SendCounters counters;
    std::atomic<bool> request{false};
    auto encoder = real_encoder(64, 48);
    // 75 frames are enough to reach the IDR at frame 70 in the request case.
    for (std::uint32_t i = 0; i < 75; ++i) {
      if (static_cast<int>(i) == c.request_before) request = true;
      // Runs before each encode so that a pending request, or a reached interval, applies to the
      // frame about to be encoded; it also consumes the request flag.
      force_keyframe_if_needed(*encoder, request, counters.frames_since_keyframe, kKeyframeInterval, log.sink());
      // i % 20 moves the box two pixels per frame, so successive frames differ and later frames
      // are not all identical to the first.
      const auto frame = desktop_frame(64, 48, i % 20);
      encode_and_send_frame(33ms, *encoder, track, view_of(frame), log.sink(), counters, clock);
      clock.advance(33ms);
    }
    std::vector<std::size_t> idr;
    const auto samples = track.samples();
    ASSERT_EQ(samples.size(), 75u);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // is_idr inspects the recorded Annex B bytes, so the result reflects what was actually
      // written to the track.
      if (test::is_idr(samples[i].bytes)) idr.push_back(i);
    }
    EXPECT_EQ(idr, c.idr_frames);
    // The request flag must be cleared once honoured, or every later frame would be forced to IDR.
    EXPECT_FALSE(request.load());
    const auto forced = log.starting_with("Forcing IDR keyframe");
    // Only a peer request logs "Forcing IDR keyframe"; periodic IDRs produce no such line.
    EXPECT_EQ(forced.size(), c.request_before >= 0 ? 1u : 0u);
    if (!forced.empty()) EXPECT_EQ(forced[0], "Forcing IDR keyframe (peer/decoder recovery request)");
  }
}

// Every encode fails here. Failures are counted in encode_errors and in encode.count, but only
// errors 1, 2, 3, 50 and 100 are logged, and nothing reaches the track.
TEST(FrameSend, EncodeErrorsAreCountedAndLoggedThrottled) {
  ManualClock clock;
  LogLines log;
  RecordingTrack track;
  SendCounters counters;
  auto encoder = real_encoder(64, 48);
  // 64×48 at a stride of 256 needs 256 × 48 = 12288 bytes, so a 100-byte buffer is rejected before
  // encoding.
  const std::vector<std::uint8_t> truncated(100);
  for (int i = 0; i < 100; ++i) {
    encode_and_send_frame(33ms, *encoder, track, {truncated, 64, 48, 256}, log.sink(), counters, clock);
  }
  std::vector<std::string> expected;
  for (int n : {1, 2, 3, 50, 100}) {
    expected.push_back("encode error #" + std::to_string(n) + ": BGRA buffer is shorter than its stride and dimensions");
  }
  EXPECT_EQ(log.lines(), expected);
  EXPECT_EQ(counters.encode_errors, 100u);
  EXPECT_EQ(counters.encode.count, 100u);
  EXPECT_EQ(counters.frames_sent, 0u);
  EXPECT_TRUE(track.samples().empty());
}

// Three empty encodes are each counted in empty_encodes, yet only one line is logged and no write
// is attempted (send.count stays 0).
TEST(FrameSend, EmptyBitstreamIsLoggedOnceAndNotWritten) {
  ManualClock clock;
  LogLines log;
  RecordingTrack track;
  SendCounters counters;
  EmptyEncoder encoder;
  const auto frame = desktop_frame(16, 16);
  for (int i = 0; i < 3; ++i) encode_and_send_frame(33ms, encoder, track, view_of(frame), log.sink(), counters, clock);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Encoder produced EMPTY bitstream - waiting for keyframe"});
  EXPECT_EQ(counters.empty_encodes, 3u);
  EXPECT_EQ(counters.send.count, 0u);
  EXPECT_TRUE(track.samples().empty());
}

// The first two writes fail, and each write costs 1 ms of clock time. Failures still count as send
// attempts and get timed, but they do not add to frames_sent, bytes_sent or frames_since_keyframe,
// and they do not become the "last success" used for durations.
TEST(FrameSend, WriteFailuresKeepTheCountsAndDurationsHonest) {
  ManualClock clock;
  LogLines log;
  RecordingTrack track(&clock);
  // Attempts 1 and 2 fail; attempt 3 and later succeed.
  track.fail_first = 2;
  track.write_time = 1ms;
  SendCounters counters;
  // Starting at 5 shows that only the three successful writes add to the count.
  counters.frames_since_keyframe = 5;
  auto encoder = real_encoder(64, 48);
  std::vector<std::size_t> sizes;
  for (std::uint32_t i = 0; i < 5; ++i) {
    if (i == 3) clock.advance(100ms);  // a stall between the first and second success
    const auto frame = desktop_frame(64, 48, i);
    encode_and_send_frame(33ms, *encoder, track, view_of(frame), log.sink(), counters, clock);
    clock.advance(10ms);
  }
  EXPECT_EQ(counters.send_errors, 2u);
  EXPECT_EQ(counters.frames_sent, 3u);
  EXPECT_EQ(counters.frames_since_keyframe, 5u + 3u);  // failed writes do not count
  EXPECT_EQ(counters.send.count, 5u);
  // Each write advances the ManualClock by exactly 1 ms, so the longest timed send is 1000 µs;
  // failed writes are timed too, which is why send.count is 5.
  EXPECT_EQ(counters.send.max_us, 1000u);
  const auto samples = track.samples();
  ASSERT_EQ(samples.size(), 3u);
  std::uint64_t bytes = 0;
  for (const auto& sample : samples) bytes += sample.bytes.size();
  EXPECT_EQ(counters.bytes_sent, bytes);
  // First success: the fallback; then call start to call start (each pass is 1 ms write + 10 ms).
  EXPECT_EQ(samples[0].duration, 33ms);
  // Frame 2 starts at 22 ms (two passes of 1 + 10 ms each). Frame 3 starts at 22 + 11 + 100 = 133
  // ms, giving 111 ms; frame 4 starts at 144 ms, giving 11 ms.
  EXPECT_EQ(samples[1].duration, 111ms);
  EXPECT_EQ(samples[2].duration, 11ms);

  const auto lines = log.lines();
  // At least 3 "first non-empty" lines, 2 write errors and 1 "first sent" line.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_TRUE(lines[0].starts_with("First non-empty encode: ")) << lines[0];
  EXPECT_EQ(log.starting_with("First non-empty encode: ").size(), 3u);  // repeats until a send succeeds
  EXPECT_EQ(log.starting_with("write_sample error #").size(), 2u);
  // The first write error is logged right after the first encode line and carries the track's own
  // error message.
  EXPECT_EQ(lines[1], "write_sample error #1: track is not writable");
  EXPECT_EQ(log.starting_with("First encoded frame sent successfully").size(), 1u);
  EXPECT_EQ(log.starting_with("First encoded frame sent successfully").front(),
            "First encoded frame sent successfully (" + std::to_string(samples[0].bytes.size()) + " bytes)");
}

// bytes_sent starts 3 below the maximum; the encoded frame is larger than 3 bytes, so the add must
// stop at the maximum instead of wrapping around.
TEST(FrameSend, BytesSentSaturates) {
  ManualClock clock;
  RecordingTrack track;
  SendCounters counters;
  counters.bytes_sent = std::numeric_limits<std::uint64_t>::max() - 3;
  auto encoder = real_encoder(64, 48);
  const auto frame = desktop_frame(64, 48);
  // A null log sink is passed, and the frame is still sent and counted.
  encode_and_send_frame(33ms, *encoder, track, view_of(frame), nullptr, counters, clock);
  EXPECT_EQ(counters.frames_sent, 1u);
  EXPECT_EQ(counters.bytes_sent, std::numeric_limits<std::uint64_t>::max());
}

// At 1920×1080 the fingerprint still reads only 64 pixels, an 8×8 grid, so its cost does not grow
// with resolution.
TEST(FrameFingerprint, SamplesAnEightByEightGrid) {
  const capture::CapturedFrame black{std::vector<std::uint8_t>(1920u * 1080 * 4, 0), 1920, 1080, 1920 * 4};
  const FrameFingerprint dark = fingerprint_frame(view_of(black));
  EXPECT_EQ(dark.samples, 64u);
  EXPECT_EQ(dark.dark_samples, 64u);
  EXPECT_EQ(dark.average_luma, 0u);

  // White with a distinct top-left and centre pixel.
  capture::CapturedFrame frame{std::vector<std::uint8_t>(16u * 9 * 4, 0xFF), 16, 9, 64};
  const std::uint8_t top_left[4] = {1, 2, 3, 4};
  const std::uint8_t centre[4] = {0xAB, 0xCD, 0xEF, 0x01};
  std::copy_n(top_left, 4, frame.data.begin());
  // Byte offset (4 × 16 + 8) × 4 is pixel (8, 4), the centre of a 16×9 frame under integer
  // halving.
  std::copy_n(centre, 4, frame.data.begin() + (4 * 16 + 8) * 4);
  const FrameFingerprint print = fingerprint_frame(view_of(frame));
  EXPECT_EQ(print.samples, 64u);
  // Luma is (77·R + 150·G + 29·B) / 256 over BGRA bytes. Top-left {B1, G2, R3} gives 560 / 256 =
  // 2, the centre gives 54112 / 256 = 211 and white gives 255. Only luma 2 counts as dark, and the
  // average is (62·255 + 2 + 211) / 64 = 16023 / 64 = 250.
  EXPECT_EQ(print.dark_samples, 1u);  // the top-left sample
  // The grid hits the top-left pixel (luma 2) and the centre pixel (luma 211); the rest are 255.
  EXPECT_EQ(print.average_luma, (62u * 255 + (77u * 3 + 150u * 2 + 29u * 1) / 256 +
                                 (77u * 0xEF + 150u * 0xCD + 29u * 0xAB) / 256) / 64);
  // The corner and centre pixels are kept as raw bytes in B, G, R, A order, not as luma.
  EXPECT_TRUE(std::equal(top_left, top_left + 4, print.top_left_bgra));
  EXPECT_TRUE(std::equal(centre, centre + 4, print.center_bgra));
}

// A zero width, a stride below width × 4 (3 < 16), or a buffer smaller than one 4-byte pixel each
// yield 0 samples rather than reading out of range.
TEST(FrameFingerprint, UnusableFramesAndShortBuffers) {
  const capture::CapturedFrame zero_width{std::vector<std::uint8_t>(64), 0, 4, 16};
  EXPECT_EQ(fingerprint_frame(view_of(zero_width)).samples, 0u);
  const capture::CapturedFrame tiny_stride{std::vector<std::uint8_t>(64), 4, 4, 3};
  EXPECT_EQ(fingerprint_frame(view_of(tiny_stride)).samples, 0u);
  const capture::CapturedFrame three_bytes{std::vector<std::uint8_t>(3, 9), 1, 1, 4};
  EXPECT_EQ(fingerprint_frame(view_of(three_bytes)).samples, 0u);
  // A buffer holding only its first row: samples below it read as black.
  const capture::CapturedFrame first_row{std::vector<std::uint8_t>(8 * 4, 0xFF), 8, 8, 32};
  const FrameFingerprint print = fingerprint_frame(view_of(first_row));
  EXPECT_EQ(print.samples, 64u);
  EXPECT_EQ(print.dark_samples, 56u);
  EXPECT_EQ(print.center_bgra[0], 0);
  EXPECT_EQ(print.top_left_bgra[0], 0xFF);
}

}  // namespace
}  // namespace zarn::session
