#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zarn::service {

// State of the control-plane connection; one byte on every wire.
enum class ConnectionStatus : std::uint8_t {
  Disconnected = 0,
  Connecting = 1,
  Connected = 2,
};

// "Disconnected", "Connecting", "Connected": the name used in log and console lines.
std::string_view connection_status_name(ConnectionStatus status);
// "disconnected", "connecting", "connected": the JSON form.
std::string_view connection_status_json(ConnectionStatus status);
std::optional<ConnectionStatus> parse_connection_status(std::string_view json_text);

}  // namespace zarn::service
