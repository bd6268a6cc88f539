#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/mutex.hpp"

// Values shared between one session's tasks: written by the data-channel and WebRTC callbacks,
// read by the capture workers. Each is a reference-counted handle; plain atomics, relaxed order.
namespace zarn::session {

// The active display value that means "every display is active".
inline constexpr std::uint64_t kAllDisplays = 4294967295u;

// Index of the display the technician is viewing, or kAllDisplays.
using ActiveDisplay = std::shared_ptr<std::atomic<std::uint64_t>>;
inline ActiveDisplay new_active_display(std::uint32_t initial_index) {
  return std::make_shared<std::atomic<std::uint64_t>>(initial_index);
}

// Network pressure reported by the technician: 0 normal, 1 constrained, 2 severe.
inline constexpr std::uint64_t kPressureNormal = 0;
inline constexpr std::uint64_t kPressureConstrained = 1;
inline constexpr std::uint64_t kPressureSevere = 2;
using NetworkPressure = std::shared_ptr<std::atomic<std::uint64_t>>;
inline NetworkPressure new_network_pressure() { return std::make_shared<std::atomic<std::uint64_t>>(kPressureNormal); }

// Set (by the RTCP reader or the peer-state handler) when the next frame of one track must be
// an IDR; the capture loop reads and clears it with one exchange.
using KeyframeRequest = std::shared_ptr<std::atomic<bool>>;
inline KeyframeRequest new_keyframe_request() { return std::make_shared<std::atomic<bool>>(false); }

// The sending side of the data-channel outbound text queue. Must not wait: returns false when
// the queue is full or closed and the text was dropped. Callable from any thread.
using OutboundTextSender = std::function<bool(std::string)>;

// Holds a session's capture workers back until its answer has gone out: their encoders and first
// captures would otherwise compete with the answer for the cores. Opened once, by whichever comes
// first: the answer sent, the session stopping, or a worker's own wait running out.
class StartGate {
 public:
  void open() {
    {
      MutexLock lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

  // Waits until the gate opens, at most `limit`.
  void wait(std::chrono::nanoseconds limit) const {
    MutexLock lock(mutex_);
    changed_.wait_for(lock, limit, [this]() ZARN_REQUIRES(mutex_) { return open_; });
  }

 private:
  mutable Mutex mutex_;
  mutable CondVar changed_;
  bool open_ ZARN_GUARDED_BY(mutex_) = false;
};

// The session's one-shot stop signal for its capture workers. The orchestration owns it and
// calls request_stop() at teardown; workers poll it and sleep on it. Thread-safe.
class StopSignal {
 public:
  void request_stop() {
    {
      MutexLock lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }

  bool stop_requested() const {
    MutexLock lock(mutex_);
    return stopped_;
  }

  // Sleeps for `duration` unless a stop comes first. Returns true when a stop was requested.
  bool wait_for(std::chrono::nanoseconds duration) const {
    MutexLock lock(mutex_);
    return changed_.wait_for(lock, duration, [this]() ZARN_REQUIRES(mutex_) { return stopped_; });
  }

  // Ends the workers' current sleeps early without stopping them: the peer connected, so a
  // loop holding its first frame for a track sends it now rather than at its next pass (half a
  // second away on a background display). A wake during a pass ends the sleep after it.
  void wake() {
    {
      MutexLock lock(mutex_);
      ++wakes_;
    }
    changed_.notify_all();
  }

  // As wait_for, also ending at a wake since `seen_wakes`, which it then brings up to date.
  bool wait_for(std::chrono::nanoseconds duration, std::uint64_t& seen_wakes) const {
    MutexLock lock(mutex_);
    (void)changed_.wait_for(lock, duration, [&]() ZARN_REQUIRES(mutex_) { return stopped_ || wakes_ != seen_wakes; });
    seen_wakes = wakes_;
    return stopped_;
  }

 private:
  mutable Mutex mutex_;
  mutable CondVar changed_;
  bool stopped_ ZARN_GUARDED_BY(mutex_) = false;
  std::uint64_t wakes_ ZARN_GUARDED_BY(mutex_) = 0;
};

}  // namespace zarn::session
