/*
 * Times and counts each frame of a capture loop on its way from BGRA pixels through the H.264
 * encoder to the video track, and summarises a frame for diagnostics. encode_and_send_frame fixes
 * the sample's duration before encoding, records encode and write times in the CallTimes of
 * SendCounters, and stops at the first failed encode, empty bitstream or failed write, counting it
 * and logging throttled. Only a successful write advances frames_sent, frames_since_keyframe,
 * bytes_sent and last_send, so a dropped frame lengthens the next sample's duration.
 * fingerprint_frame reads 4-byte pixels only where they lie wholly inside the buffer.
 */
#include "session/frame_send.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace zarn::session {

void CallTimes::add(std::chrono::steady_clock::duration elapsed) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  // A negative elapsed time counts as 0 instead of wrapping to a huge unsigned value.
  const std::uint64_t micros = us < 0 ? 0 : static_cast<std::uint64_t>(us);
  // total_us is 128-bit, so the running sum stays exact far past what 64 bits would hold.
  total_us += micros;
  ++count;
  max_us = std::max(max_us, micros);
}

std::chrono::microseconds sample_duration_since_last(std::optional<std::chrono::steady_clock::time_point> last_send,
                                                     std::chrono::steady_clock::time_point now,
                                                     std::chrono::microseconds fallback) {
  if (!last_send) return fallback;
  // Equal instants also give zero, so a sample never gets a negative duration.
  if (now <= *last_send) return std::chrono::microseconds::zero();
  return std::chrono::duration_cast<std::chrono::microseconds>(now - *last_send);
}

void encode_and_send_frame(std::chrono::microseconds fallback_duration, encoder::H264EncoderKind& encoder,
                           VideoSampleSink& track, const encoder::BgraFrameView& frame, const SessionLogSink& sink,
                           SendCounters& counters, const Clock& clock,
                           const std::function<void(SessionStage)>& reached) {
  const auto start = clock.steady_now();
  // Taken from `start`, before the encode, which is also what last_send stores: sends starting at
  // 0 ms and 33 ms give a 33000 us duration for the second.
  const auto duration = sample_duration_since_last(counters.last_send, start, fallback_duration);

  auto encoded = encoder.encode(frame);
  // The encode time is recorded whether or not the encode succeeded.
  counters.encode.add(clock.steady_now() - start);
  if (!encoded) {
    ++counters.encode_errors;
    if (should_log_occurrence(counters.encode_errors)) {
      emit(sink, fmt::format("encode error #{}: {}", counters.encode_errors, encoded.error().render()));
    }
    return;
  }
  const std::span<const std::uint8_t> bitstream = *encoded;
  // An empty bitstream is counted apart from errors and logged only as EveryNth::once() admits.
  if (bitstream.empty()) {
    ++counters.empty_encodes;
    if (EveryNth::once().admits(counters.empty_encodes)) {
      emit(sink, "Encoder produced EMPTY bitstream - waiting for keyframe");
    }
    return;
  }
  // frames_sent is still 0 until a write succeeds, so this report and line repeat on each
  // non-empty encode before the first successful write.
  if (counters.frames_sent == 0) {
    if (reached) reached(SessionStage::FirstIdrEncoded);
    emit(sink, fmt::format("First non-empty encode: {} bytes", bitstream.size()));
  }

  const auto write_start = clock.steady_now();
  const Status written = track.write_sample(bitstream, duration);
  counters.send.add(clock.steady_now() - write_start);
  if (!written) {
    ++counters.send_errors;
    if (should_log_occurrence(counters.send_errors)) {
      emit(sink, fmt::format("write_sample error #{}: {}", counters.send_errors, written.error().render()));
    }
    return;
  }
  ++counters.frames_sent;
  ++counters.frames_since_keyframe;
  // Saturating add: with bytes_sent at max - 10, a 100-byte frame adds only 10.
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - counters.bytes_sent;
  counters.bytes_sent += std::min<std::uint64_t>(room, bitstream.size());
  counters.last_send = start;
  // frames_sent was just incremented, so this holds only for the first successful write.
  if (counters.frames_sent == 1) {
    if (reached) reached(SessionStage::FirstSamplePushed);
    emit(sink, fmt::format("First encoded frame sent successfully ({} bytes)", bitstream.size()));
  }
}

FrameFingerprint fingerprint_frame(const encoder::BgraFrameView& frame) {
  FrameFingerprint print;
  const auto& data = frame.data;
  if (frame.stride < 4 || frame.width == 0 || frame.height == 0 || data.size() < 4) return print;

  // The 4 bytes at `offset`, or zeros when they would extend past the buffer.
  const auto pixel_at = [&](std::uint64_t offset, std::uint8_t out[4]) {
    // Testing offset > size first keeps size - offset from underflowing.
    if (offset > data.size() || data.size() - offset < 4) {
      std::fill_n(out, 4, std::uint8_t{0});
      return;
    }
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), 4, out);
  };
  const std::uint64_t w = frame.width;
  const std::uint64_t h = frame.height;
  const std::uint64_t stride = frame.stride;
  std::uint64_t luma_sum = 0;
  for (std::uint64_t k = 0; k < 8; ++k) {
    // Rows spread evenly from 0 to h - 1: with h = 1080, k = 1 gives 154 and k = 7 gives 1079.
    const std::uint64_t row = std::min(h - 1, k * (h - 1) / 7);
    for (std::uint64_t j = 0; j < 8; ++j) {
      // Same spacing across columns: with w = 1920, j = 7 gives column 1919.
      const std::uint64_t column = j * (w - 1) / 7;
      std::uint8_t px[4];
      pixel_at(row * stride + 4 * column, px);
      // The weights add to 256, so this is luma scaled by 256; px holds B, G, R in that order, and
      // the maximum 255 * 256 fits easily.
      const std::uint32_t luma256 = 77u * px[2] + 150u * px[1] + 29u * px[0];
      // 2304 is 9 * 256, so a sample is dark when its luma is below 9.
      if (luma256 < 2304) ++print.dark_samples;
      luma_sum += luma256 / 256;
    }
  }
  print.samples = 64;
  // Averaged over all 64 samples, including any zero-filled out-of-range ones.
  print.average_luma = static_cast<std::uint32_t>(luma_sum / 64);
  pixel_at(0, print.top_left_bgra);
  // For h = 1 the centre row is 0; the min keeps row and column inside the frame.
  const std::uint64_t center_row = std::min(h - 1, h / 2);
  const std::uint64_t center_column = std::min(w - 1, w / 2);
  pixel_at(center_row * stride + 4 * center_column, print.center_bgra);
  return print;
}

}  // namespace zarn::session
