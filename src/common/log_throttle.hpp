#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace zarn {

// Which occurrences of a repeated event get a log line, so that something repeating per frame
// or per message stays visible without flooding the log. Occurrences count from 1. Pure:
// `admits` looks only at the number it is given; `next` keeps the count for callers without one.
class EveryNth {
 public:
  // The first occurrence only.
  static constexpr EveryNth once() { return EveryNth(1, 0, false); }
  // Occurrences 1 to `first`, then every `every`th.
  static constexpr EveryNth first_then_every(std::uint64_t first, std::uint64_t every) {
    return EveryNth(first, every, false);
  }
  // Occurrences 1, 10, 100, ... below `every`, then every `every`th.
  static constexpr EveryNth powers_of_ten_then_every(std::uint64_t every) { return EveryNth(1, every, true); }

  constexpr bool admits(std::uint64_t occurrence) const {
    if (occurrence <= first_) return true;
    if (every_ != 0 && occurrence % every_ == 0) return true;
    return powers_of_ten_ && occurrence < every_ && is_power_of_ten(occurrence);
  }
  // Counts one more occurrence; true when it gets a line.
  constexpr bool next() { return admits(++count_); }

 private:
  constexpr EveryNth(std::uint64_t first, std::uint64_t every, bool powers_of_ten)
      : first_(first), every_(every), powers_of_ten_(powers_of_ten) {}
  static constexpr bool is_power_of_ten(std::uint64_t n) {
    while (n >= 10 && n % 10 == 0) n /= 10;
    return n == 1;
  }

  std::uint64_t first_;
  std::uint64_t every_;
  bool powers_of_ten_;
  std::uint64_t count_ = 0;
};

// At most one line per interval: the first at once, a later one only when the interval has
// passed since the last admitted line. Pure: the time goes in.
class AtMostEvery {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  explicit constexpr AtMostEvery(std::chrono::steady_clock::duration interval) : interval_(interval) {}

  // True when a line may be written at `now`; records it as written.
  constexpr bool admit(time_point now) {
    if (last_ && now - *last_ < interval_) return false;
    last_ = now;
    return true;
  }
  // The condition cleared: the next occurrence is admitted at once.
  constexpr void reset() { last_.reset(); }

 private:
  std::chrono::steady_clock::duration interval_;
  std::optional<time_point> last_;
};

}  // namespace zarn
