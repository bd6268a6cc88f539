#pragma once

#include <cstdint>

#include "common/log_throttle.hpp"

namespace zarn::session {

// Repeated failures (per frame, per dropped message): occurrences 1, 2, 3 and then every 50th
// are logged.
inline constexpr EveryNth kRepeatedFailureLog = EveryNth::first_then_every(3, 50);
constexpr bool should_log_occurrence(std::uint64_t count) { return kRepeatedFailureLog.admits(count); }

}  // namespace zarn::session
