#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarn {

// Rust-style debug renderings used in log lines.
// The text in double quotes with quotes, backslashes and control characters escaped
// ("a\"b\\c\n\u{1}").
std::string debug_quote(std::string_view text);
// None, or Some("value") with the value quoted as debug_quote does.
std::string debug_optional(const std::optional<std::string>& value);

}  // namespace zarn
