/*
 * Provides the process's real clock as a single shared instance and a manual clock for tests,
 * whose two times move only through advance or set_system under one mutex. It also converts system
 * time points into whole units since the Unix epoch, clamping earlier times to 0.
 */
#include "common/clock.hpp"

namespace zarn {
namespace {

class RealClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point system_now() const override { return std::chrono::system_clock::now(); }
};

template <class Unit>
std::uint64_t since_epoch(std::chrono::system_clock::time_point at) {
  auto count = std::chrono::duration_cast<Unit>(at.time_since_epoch()).count();
  // Times before the epoch give a negative count, which is clamped to 0 instead of wrapping
  // around.
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

}  // namespace

const Clock& system_clock() {
  // A function-local static is initialized once, even when several threads call this at the same
  // time.
  static const RealClock clock;
  return clock;
}

// Starts from fixed, nonzero times, so tests see the same values on every run.
ManualClock::ManualClock()
    : steady_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)),
      system_(std::chrono::system_clock::time_point{} + std::chrono::seconds(1'700'000'000)) {}

std::chrono::steady_clock::time_point ManualClock::steady_now() const {
  MutexLock lock(mutex_);
  return steady_;
}

std::chrono::system_clock::time_point ManualClock::system_now() const {
  MutexLock lock(mutex_);
  return system_;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  MutexLock lock(mutex_);
  steady_ += by;
  // If system_clock's tick is coarser than a nanosecond, the cast truncates, and many small steps
  // can leave the system time behind the steady time.
  system_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
}

// Only the system time moves here; the steady time is left as it is.
void ManualClock::set_system(std::chrono::system_clock::time_point at) {
  MutexLock lock(mutex_);
  system_ = at;
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point at) { return since_epoch<std::chrono::seconds>(at); }
std::uint64_t unix_millis(std::chrono::system_clock::time_point at) {
  return since_epoch<std::chrono::milliseconds>(at);
}
std::uint64_t unix_nanos(std::chrono::system_clock::time_point at) {
  return since_epoch<std::chrono::nanoseconds>(at);
}

}  // namespace zarn
