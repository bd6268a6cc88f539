#pragma once

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace zarn {

// The process environment is the one channel by which a graphical-session switch reaches every
// X client, so it changes at run time. glibc's setenv can move the environ array under a
// concurrent reader: our writers hold this lock exclusively, and our readers, and calls into
// libraries that read DISPLAY/XAUTHORITY themselves (xcb_connect, xdo_new, spawning a child that
// inherits environ), hold it shared. Not recursive: never call env_var while holding it.
std::shared_mutex& environment_mutex();
using EnvironmentReadLock = std::shared_lock<std::shared_mutex>;
inline EnvironmentReadLock lock_environment_for_reading() { return EnvironmentReadLock(environment_mutex()); }

// setenv/unsetenv under the exclusive lock.
void set_env_var(const char* name, const std::string& value);
void unset_env_var(const char* name);

// An environment variable counts as set when it is present and valid UTF-8, even when empty.
// Takes the read lock.
std::optional<std::string> env_var(const char* name);

bool is_valid_utf8(std::string_view text);

// Decodes the Unicode scalar value that starts at `i` and moves `i` past it; none (and `i`
// unmoved) for an invalid, overlong, surrogate or truncated sequence.
std::optional<char32_t> decode_utf8_scalar(std::string_view text, std::size_t& i);

// Converts bytes to UTF-8 text, replacing every invalid sequence with one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Removes ASCII and Unicode-agnostic white space (space, \t, \n, \r, \v, \f) at both ends.
std::string trim_copy(std::string_view text);

}  // namespace zarn
