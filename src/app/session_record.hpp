#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zarn::app {

inline constexpr const char* kOutcomeActive = "active";
inline constexpr const char* kOutcomeEnded = "ended";

// One remote session seen by this window; kept in the history file, oldest first.
struct SessionRecord {
  std::string id;
  std::uint64_t started_at = 0;            // Unix seconds
  std::optional<std::uint64_t> ended_at;   // Unix seconds; none while open
  std::string outcome = kOutcomeActive;    // "active", "ended", or anything an older writer left

  bool operator==(const SessionRecord&) const = default;
};

}  // namespace zarn::app
