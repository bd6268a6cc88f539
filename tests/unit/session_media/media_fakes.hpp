/*
 * Provides test doubles for the session media tests. LogLines gathers every line written to a
 * session log sink. RecordingTrack stands in for the video track: it keeps each written sample and
 * can fail its first writes or charge clock time per write. ScriptedBackend plays a capture
 * script, with per-call timing and cursor updates. desktop_frame builds small BGRA pictures with a
 * movable box. RecordingTrack and LogLines guard their state with a mutex so that code on other
 * threads can write while the test reads. ScriptedBackend's shared_ptr fields let the test observe
 * the backend after the code under test has taken ownership of it.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/capture_backend.hpp"
#include "common/clock.hpp"
#include "common/session_log.hpp"
#include "session/video_track.hpp"

namespace zarn::test {

// Collects what a session would show the technician's log.
class LogLines {
 public:
  // The sink captures this, so the LogLines must outlive every copy of the sink. Each call appends
  // one line under the mutex.
  LogLines()
      : sink_(std::make_shared<const std::function<void(std::string_view)>>([this](std::string_view line) {
          std::lock_guard lock(mutex_);
          lines_.emplace_back(line);
        })) {}
  const SessionLogSink& sink() const { return sink_; }
  // Returns a copy taken under the lock, so callers can iterate while other threads keep logging.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Lines that start with `prefix`.
  std::vector<std::string> starting_with(std::string_view prefix) const {
    std::vector<std::string> out;
    // Filters a snapshot from lines(), so the lock is not held during the prefix checks.
    for (const auto& line : lines()) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }

 private:
  // mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  SessionLogSink sink_;
};

// A video track that records every sample; writes can be made to fail or to take time.
class RecordingTrack final : public session::VideoSampleSink {
 public:
  struct Sample {
    std::vector<std::uint8_t> bytes;
    std::chrono::microseconds duration;
    std::chrono::steady_clock::time_point at;
  };

  explicit RecordingTrack(ManualClock* clock = nullptr) : clock_(clock) {}

  // Only reports the flag; write_sample does not consult it.
  bool accepting() const override { return accepting_samples.load(); }

  // Every call counts as an attempt, and takes write_time on the injected clock, before the
  // failure check, so failed writes also consume time. With fail_first = 2, attempts 1 and 2 fail
  // and attempt 3 is recorded. The timestamp comes from the ManualClock when one is set, otherwise
  // from the real steady clock.
  Status write_sample(std::span<const std::uint8_t> annex_b, std::chrono::microseconds duration) override {
    std::lock_guard lock(mutex_);
    ++attempts_;
    if (clock_ != nullptr) clock_->advance(write_time);
    if (attempts_ <= fail_first) return fail("track is not writable");
    samples_.push_back({{annex_b.begin(), annex_b.end()}, duration,
                        clock_ != nullptr ? clock_->steady_now() : std::chrono::steady_clock::now()});
    // Wakes wait_for_samples, which rechecks the sample count under the same mutex.
    written_.notify_all();
    return {};
  }

  std::vector<Sample> samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
  }
  // Returns false if the timeout passes before count samples exist. The predicate is checked under
  // the mutex, so samples written before the wait began are not missed.
  bool wait_for_samples(std::size_t count, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    return written_.wait_for(lock, timeout, [&] { return samples_.size() >= count; });
  }

  // Set these before writes begin; write_sample reads them on every call.
  std::uint64_t fail_first = 0;
  std::chrono::nanoseconds write_time{0};
  std::atomic<bool> accepting_samples{true};  // false: like a track not negotiated yet

 private:
  // May be null: writes then take no clock time, and timestamps use the real clock.
  ManualClock* clock_;
  mutable std::mutex mutex_;
  std::condition_variable written_;
  std::uint64_t attempts_ = 0;
  std::vector<Sample> samples_;
};

// A capture backend that plays a script: call n (0-based) returns script(n).
class ScriptedBackend final : public capture::CaptureBackend {
 public:
  using Script = std::function<Result<capture::CapturedFrame>(std::uint64_t call)>;

  ScriptedBackend(capture::ScreenSize size, Script script, ManualClock* clock)
      : size_(size), script_(std::move(script)), clock_(clock) {}

  std::string name() const override { return "scripted"; }
  Status start() override { return {}; }
  // With a clock, the call records its start time and then advances by capture_time. Call n
  // receives n, counted from 0, so a script can vary its frames per call.
  Result<capture::CapturedFrame> capture_frame() override {
    if (clock_ != nullptr) {
      capture_times->push_back(clock_->steady_now());
      clock_->advance(capture_time);
    }
    return script_(calls_++);
  }
  capture::ScreenSize screen_size() const override { return size_; }
  // Writes through the shared flag so the test sees the last setting after the backend has moved.
  void set_cursor_compositing(bool enabled) override { *compositing = enabled; }
  // Returns queued cursor shapes one per call, oldest first, and nullopt once the queue is empty.
  std::optional<capture::CursorShapeInfo> cursor_shape_update() override {
    if (cursor_updates->empty()) return std::nullopt;
    auto next = cursor_updates->front();
    cursor_updates->pop_front();
    return next;
  }
  // Keeps each returned buffer so the test can count and inspect what was recycled.
  void recycle_frame_buffer(std::vector<std::uint8_t> buffer) override { recycled->push_back(std::move(buffer)); }

  // Shared with the test, which keeps them after the loop took the backend.
  std::shared_ptr<std::vector<std::chrono::steady_clock::time_point>> capture_times =
      std::make_shared<std::vector<std::chrono::steady_clock::time_point>>();
  std::shared_ptr<std::vector<std::vector<std::uint8_t>>> recycled =
      std::make_shared<std::vector<std::vector<std::uint8_t>>>();
  std::shared_ptr<std::deque<capture::CursorShapeInfo>> cursor_updates =
      std::make_shared<std::deque<capture::CursorShapeInfo>>();
  std::shared_ptr<bool> compositing = std::make_shared<bool>(true);
  // Only applied when a clock was given.
  std::chrono::nanoseconds capture_time{0};

 private:
  capture::ScreenSize size_;
  Script script_;
  ManualClock* clock_;
  std::uint64_t calls_ = 0;
};

// A small test picture: a grey desktop with a box whose position depends on `t`.
inline capture::CapturedFrame desktop_frame(std::uint32_t width, std::uint32_t height, std::uint32_t t = 0) {
  // Every byte, alpha included, starts at 0x80, and rows are packed at width × 4.
  capture::CapturedFrame frame{std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0x80), width, height,
                               width * 4};
  // The box spans rows 4–11 and columns 4 + 2t to 11 + 2t, clipped to the frame. For example, t =
  // 3 covers columns 10–17, and a t that pushes 4 + 2t past the width draws no box.
  for (std::uint32_t y = 4; y < 12 && y < height; ++y) {
    // Only B, G and R are set (0xF0, 0x20, 0x20); alpha stays 0x80.
    for (std::uint32_t x = 4 + 2 * t; x < 12 + 2 * t && x < width; ++x) {
      std::uint8_t* p = &frame.data[(std::size_t{y} * width + x) * 4];
      p[0] = 0xF0;
      p[1] = 0x20;
      p[2] = 0x20;
    }
  }
  return frame;
}

}  // namespace zarn::test
