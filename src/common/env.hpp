#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarn {

// An environment variable counts as set when it is present and valid UTF-8, even when empty.
std::optional<std::string> env_var(const char* name);

bool is_valid_utf8(std::string_view text);

// Removes ASCII and Unicode-agnostic white space (space, \t, \n, \r, \v, \f) at both ends.
std::string trim_copy(std::string_view text);

}  // namespace zarn
