#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <string>
#include <thread>

namespace zarn::bench {

// An X client that keeps painting the wall-clock time (milliseconds modulo 2^24) as a row of
// black and white blocks at the top-left of the screen, with the inverted row below it so a
// reader can reject frames caught mid-paint.
class ClockPainter {
 public:
  static constexpr int kBits = 24;
  static constexpr int kBlock = 32;  // pixels; large enough to survive H.264 at any rate
  static constexpr std::uint32_t kModulo = 1u << kBits;

  explicit ClockPainter(const std::string& display);
  ~ClockPainter();
  ClockPainter(const ClockPainter&) = delete;
  ClockPainter& operator=(const ClockPainter&) = delete;

 private:
  void run(const std::string& display, std::promise<void>& ready);

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Milliseconds since the epoch modulo 2^24: what the painter draws and the page compares with.
std::uint32_t painted_clock_now();

}  // namespace zarn::bench
