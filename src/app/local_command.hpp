#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "agent/events/app_event.hpp"
#include "common/result.hpp"

// What a second launch hands to the running desktop instance over 127.0.0.1:43117: one JSON
// line per connection, nothing written back.
namespace zarn::app {

inline constexpr std::uint16_t kLocalCommandPort = 43117;
inline constexpr const char* kLocalCommandHost = "127.0.0.1";

// Bring the existing window to the front.
struct ActivateCommand {
  bool operator==(const ActivateCommand&) const = default;
};
// Hand over an enrollment; `token` is a secret and never logged.
struct EnrollCommand {
  std::string server_url;
  std::string token;
  bool operator==(const EnrollCommand&) const = default;
};
using LocalHostCommand = std::variant<ActivateCommand, EnrollCommand>;

// 43117, or ZARN_LOCAL_COMMAND_PORT when it holds a valid port number (lets tests and a
// side-by-side install run a private instance).
std::uint16_t local_command_port();

// Compact JSON, "type" first: {"type":"activate"} or {"type":"enroll","server_url":..,"token":..}.
std::string serialize_local_command(const LocalHostCommand& command);
// One trimmed line. Unknown keys are ignored; a missing or unknown "type", a missing
// "server_url" or "token", or a duplicate key make it invalid.
Result<LocalHostCommand> parse_local_command(std::string_view text);

// The event the running window gets for the command.
agent::AppEvent to_app_event(LocalHostCommand command);

}  // namespace zarn::app
