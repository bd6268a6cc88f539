#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zarn::agent {

// A log file that reaches this size is renamed to "<name>.1" (replacing the previous one) before
// the next line is written, so the trail stays bounded at about twice this size.
inline constexpr std::uint64_t kRuntimeLogRotateBytes = std::uint64_t{10} * 1024 * 1024;

// "[<seconds>] <text>\n": one line of the runtime log file.
std::string format_runtime_log_line(std::uint64_t unix_seconds, std::string_view text);

// How one log file is written.
struct RuntimeLogFileRules {
  std::uint64_t rotate_at_bytes = kRuntimeLogRotateBytes;
  // Write only to a regular file this process's user owns. For a copy in a shared directory
  // (TEMP may be /tmp): a file another user planted there must not receive our lines.
  bool own_file_only = false;
};

// Appends `line` to `path` in a single write: the file is created 0600 if missing, never opened
// through a symbolic link, and rotated first when it has reached the size bound. Every error is
// swallowed.
void append_line_to_log_file(const std::filesystem::path& path, std::string_view line,
                             const RuntimeLogFileRules& rules) noexcept;

// Appends one time-stamped line to the data directory's runtime log and, when TEMP is set, to
// the same file name there (only when that file is this user's own). Each file is opened per
// line (O_APPEND) and written with a single write, so concurrent writers interleave only whole
// lines. Every error is swallowed.
void append_runtime_log_line(std::string_view text) noexcept;

}  // namespace zarn::agent
