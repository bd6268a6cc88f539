#include "service/connection_status.hpp"

namespace zarn::service {

std::string_view connection_status_name(ConnectionStatus status) {
  switch (status) {
    case ConnectionStatus::Connecting:
      return "Connecting";
    case ConnectionStatus::Connected:
      return "Connected";
    case ConnectionStatus::Disconnected:
      break;
  }
  return "Disconnected";
}

std::string_view connection_status_json(ConnectionStatus status) {
  switch (status) {
    case ConnectionStatus::Connecting:
      return "connecting";
    case ConnectionStatus::Connected:
      return "connected";
    case ConnectionStatus::Disconnected:
      break;
  }
  return "disconnected";
}

std::optional<ConnectionStatus> parse_connection_status(std::string_view json_text) {
  for (auto status : {ConnectionStatus::Disconnected, ConnectionStatus::Connecting, ConnectionStatus::Connected}) {
    if (connection_status_json(status) == json_text) return status;
  }
  return std::nullopt;
}

}  // namespace zarn::service
