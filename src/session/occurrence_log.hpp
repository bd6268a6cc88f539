#pragma once

#include <cstdint>

namespace zarn::session {

// Throttle for repeated failures (per frame, per dropped message): occurrences 1, 2, 3 and then
// every 50th are logged.
constexpr bool should_log_occurrence(std::uint64_t count) { return count < 4 || count % 50 == 0; }

}  // namespace zarn::session
