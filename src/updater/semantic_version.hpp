#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::updater {

// A version in Semantic Versioning 2.0.0 syntax: MAJOR.MINOR.PATCH[-PRE][+BUILD].
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty: a release
  std::vector<std::string> build;        // dot-separated identifiers; empty: none

  // Strict syntax: no leading "v", no leading zeros in numeric identifiers (build metadata
  // excepted), no empty identifiers, core numbers that fit 64 bits.
  static std::optional<SemanticVersion> parse(std::string_view text);
};

// Precedence with build metadata as the last tie-breaker: absent ranks lowest, then identifier by
// identifier (numeric numerically, others as ASCII text, numeric below text), shorter list lower.
// Build metadata does not count in Semantic Versioning's own precedence; update checks use it so
// a rebuild of the same version can still be offered.
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

// True when `candidate` ranks strictly above `current`. Leading "v" characters are ignored; a text
// that is not a semantic version makes the answer false.
bool is_newer_version(std::string_view candidate, std::string_view current);

}  // namespace zarn::updater
