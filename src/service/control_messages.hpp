#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "service/runtime_snapshot.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace zarn::service {


// Requests, one per connection; the "type" key names the variant.
struct QueryStateCommand {};
struct SetPauseCommand {
  bool paused = false;
};
struct RequestReconnectCommand {};
struct StopCommand {};
struct WorkerSyncCommand {
  std::uint64_t last_reconnect_nonce = 0;
};
struct ReportStateCommand {
  ServiceRuntimeSnapshot state;
};
using ServiceControlCommand = std::variant<QueryStateCommand, SetPauseCommand, RequestReconnectCommand, StopCommand,
                                           WorkerSyncCommand, ReportStateCommand>;

// Answers; "state" carries the snapshot's keys beside "type".
struct StateResponse {
  ServiceRuntimeSnapshot snapshot;
};
struct WorkerControlResponse {
  bool paused = false;
  std::uint64_t reconnect_nonce = 0;
};
struct AckResponse {};
using ServiceControlResponse = std::variant<StateResponse, WorkerControlResponse, AckResponse>;

// The "type" text of a command ("query-state", "set-pause", ...).
std::string_view command_type(const ServiceControlCommand& command);

// Compact JSON, "type" first, keys in their fixed order.
std::string serialize_command(const ServiceControlCommand& command);
std::string serialize_response(const ServiceControlResponse& response);

// Strict parsers for one JSON object (already trimmed). Unknown keys are ignored.
Result<ServiceControlCommand> parse_command(std::string_view text);
Result<ServiceControlResponse> parse_response(std::string_view text);

}  // namespace zarn::service
