/*
 * Reads logind's seat state file and takes the account number from its ACTIVE_UID line. The file
 * reader hands the whole text to the parser, which does all the checking.
 */
#include "desktop_session/seat_user.hpp"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace zarn::desktop_session {

std::optional<uid_t> parse_active_seat_uid(std::string_view text) {
  constexpr std::string_view kKey = "ACTIVE_UID=";
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // Only the first ACTIVE_UID line counts. A malformed value such as "ACTIVE_UID=1000x", or an
    // empty one, returns none instead of looking further.
    if (!line.starts_with(kKey)) continue;
    const std::string_view value = line.substr(kKey.size());
    uid_t uid = 0;
    auto [last, ec] = std::from_chars(value.data(), value.data() + value.size(), uid);
    if (ec != std::errc() || last != value.data() + value.size() || value.empty()) return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

std::optional<uid_t> active_seat_uid(const std::filesystem::path& seat_state) {
  std::ifstream file(seat_state);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return parse_active_seat_uid(text.str());
}

}  // namespace zarn::desktop_session
