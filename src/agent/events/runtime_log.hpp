#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarn::agent {

// "[<seconds>] <text>\n": one line of the runtime log file.
std::string format_runtime_log_line(std::uint64_t unix_seconds, std::string_view text);

// Appends one time-stamped line to the data directory's runtime log and, when TEMP is set, to
// the same file name there. Each file is opened per line (O_APPEND) and written with a single
// write, so concurrent writers interleave only whole lines. Every error is swallowed.
void append_runtime_log_line(std::string_view text) noexcept;

}  // namespace zarn::agent
