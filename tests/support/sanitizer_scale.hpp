#pragma once

#include <chrono>

namespace zarn::test {

#if defined(__has_feature)
#define ZARN_TEST_HAS_FEATURE(feature) __has_feature(feature)
#else
#define ZARN_TEST_HAS_FEATURE(feature) 0
#endif

// How many times longer a bound a behaviour test allows under the sanitizers, which slow every
// thread and the process's exit: ThreadSanitizer several times over, AddressSanitizer about
// twice. Only the figure moves: the optimized builds hold the written bound.
inline constexpr int kSanitizerSlowdown = ZARN_TEST_HAS_FEATURE(thread_sanitizer)    ? 3
                                          : ZARN_TEST_HAS_FEATURE(address_sanitizer) ? 2
                                                                                     : 1;

template <typename Rep, typename Period>
constexpr auto sanitizer_bound(std::chrono::duration<Rep, Period> bound) {
  return bound * kSanitizerSlowdown;
}

}  // namespace zarn::test
