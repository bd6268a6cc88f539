#pragma once

// Small timing helpers shared by the convert, encode and pipeline benchmarks.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace zarn::bench {

inline double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

inline double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

inline double mean(const std::vector<double>& values) {
  if (values.empty()) return 0;
  double sum = 0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

// Median wall time of `body` in ms over `runs` runs after one warm-up.
template <class Body>
double median_ms(int runs, const Body& body) {
  body();
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const double start = wall_ms();
    body();
    times.push_back(wall_ms() - start);
  }
  return median(times);
}

}  // namespace zarn::bench
