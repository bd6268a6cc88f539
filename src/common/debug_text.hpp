#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarn {

// How log lines render a quoted text and an optional value. The forms are part of the runtime
// log that support staff and tests read, so they stay exactly as they are.
// The text in double quotes with quotes, backslashes and control characters escaped
// ("a\"b\\c\n\u{1}").
std::string debug_quote(std::string_view text);
// None, or Some("value") with the value quoted as debug_quote does.
std::string debug_optional(const std::optional<std::string>& value);

}  // namespace zarn
