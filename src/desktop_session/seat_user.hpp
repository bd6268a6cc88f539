#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace zarn::desktop_session {

// The account of the active session on seat0 as logind publishes it (the seat's state file,
// which sd_seat_get_active reads too). None without logind, without an active session, or when
// the file cannot be read. A small file read, cheap enough to ask per request. Any thread.
std::optional<uid_t> active_seat_uid(const std::filesystem::path& seat_state = "/run/systemd/seats/seat0");

// ACTIVE_UID from the text of a logind seat state file.
std::optional<uid_t> parse_active_seat_uid(std::string_view seat_state);

}  // namespace zarn::desktop_session
