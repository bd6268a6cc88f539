#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"

namespace zarn::app {

// True when the filter is empty or the lower-cased text contains the lower-cased filter.
bool matches_filter(std::string_view filter, std::string_view text);

// Unicode lower-casing of UTF-8 text; bytes that are not valid UTF-8 are kept as they are.
std::string to_lower_utf8(std::string_view text);

// The entries passing the filter, oldest first, errors prefixed "[ERROR] " (the drawer's Copy
// joins them with "\n").
std::vector<std::string> logs_as_text(const std::deque<LogEntry>& logs, std::string_view filter);

}  // namespace zarn::app
