#pragma once

#include <chrono>
#include <cstdint>

#include "common/mutex.hpp"

namespace zarn {

// Time as an input: policies read it from a Clock so tests can drive it exactly.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  virtual std::chrono::system_clock::time_point system_now() const = 0;
};

// The process's real clocks.
const Clock& system_clock();

// A clock that moves only when told to. Thread-safe.
class ManualClock final : public Clock {
 public:
  ManualClock();
  std::chrono::steady_clock::time_point steady_now() const override;
  std::chrono::system_clock::time_point system_now() const override;
  void advance(std::chrono::nanoseconds by);
  void set_system(std::chrono::system_clock::time_point at);

 private:
  mutable Mutex mutex_;
  std::chrono::steady_clock::time_point steady_ ZARN_GUARDED_BY(mutex_);
  std::chrono::system_clock::time_point system_ ZARN_GUARDED_BY(mutex_);
};

// Whole units since the Unix epoch; 0 when the time lies before it, saturating at the maximum.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point at);
std::uint64_t unix_millis(std::chrono::system_clock::time_point at);
std::uint64_t unix_nanos(std::chrono::system_clock::time_point at);

}  // namespace zarn
