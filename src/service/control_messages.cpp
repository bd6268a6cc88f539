#include "service/control_messages.hpp"
#include "common/overloaded.hpp"
#include "common/try.hpp"

#include <type_traits>

namespace zarn::service {
namespace {


Result<std::string> type_of(const JsonObject& object) { return object.string("type"); }

}  // namespace

std::string_view command_type(const ServiceControlCommand& command) {
  return std::visit(Overloaded{
                        [](const QueryStateCommand&) { return std::string_view("query-state"); },
                        [](const SetPauseCommand&) { return std::string_view("set-pause"); },
                        [](const RequestReconnectCommand&) { return std::string_view("request-reconnect"); },
                        [](const StopCommand&) { return std::string_view("stop"); },
                        [](const WorkerSyncCommand&) { return std::string_view("worker-sync"); },
                        [](const ReportStateCommand&) { return std::string_view("report-state"); },
                    },
                    command);
}

std::string serialize_command(const ServiceControlCommand& command) {
  Json json = Json::object();
  json["type"] = std::string(command_type(command));
  std::visit(Overloaded{
                 [](const QueryStateCommand&) {},
                 [&](const SetPauseCommand& c) { json["paused"] = c.paused; },
                 [](const RequestReconnectCommand&) {},
                 [](const StopCommand&) {},
                 [&](const WorkerSyncCommand& c) { json["last_reconnect_nonce"] = c.last_reconnect_nonce; },
                 [&](const ReportStateCommand& c) { json["state"] = to_json(c.state); },
             },
             command);
  return to_compact_json(json);
}

std::string serialize_response(const ServiceControlResponse& response) {
  Json json = Json::object();
  std::visit(Overloaded{
                 [&](const StateResponse& r) {
                   json["type"] = "state";
                   const Json snapshot = to_json(r.snapshot);
                   for (const auto& [key, value] : snapshot.items()) json[key] = value;
                 },
                 [&](const WorkerControlResponse& r) {
                   json["type"] = "worker-control";
                   json["paused"] = r.paused;
                   json["reconnect_nonce"] = r.reconnect_nonce;
                 },
                 [&](const AckResponse&) { json["type"] = "ack"; },
             },
             response);
  return to_compact_json(json);
}

Result<ServiceControlCommand> parse_command(std::string_view text) {
  ZARN_TRY(auto json, parse_json(text));
  ZARN_TRY(auto object, JsonObject::from(json, "service control command"));
  ZARN_TRY(auto type, type_of(object));
  if (type == "query-state") return ServiceControlCommand{QueryStateCommand{}};
  if (type == "request-reconnect") return ServiceControlCommand{RequestReconnectCommand{}};
  if (type == "stop") return ServiceControlCommand{StopCommand{}};
  if (type == "set-pause") {
    const Json* paused = object.find("paused");
    if (paused == nullptr) return fail(JsonObject::missing("paused"));
    if (!paused->is_boolean()) return fail(JsonObject::wrong_type("paused", "a boolean"));
    return ServiceControlCommand{SetPauseCommand{paused->get<bool>()}};
  }
  if (type == "worker-sync") {
    ZARN_TRY(auto nonce, object.integer<std::uint64_t>("last_reconnect_nonce"));
    return ServiceControlCommand{WorkerSyncCommand{nonce}};
  }
  if (type == "report-state") {
    const Json* state = object.find("state");
    if (state == nullptr) return fail(JsonObject::missing("state"));
    ZARN_TRY(auto snapshot, snapshot_from_json(*state));
    return ServiceControlCommand{ReportStateCommand{std::move(snapshot)}};
  }
  return fail("unknown variant `" + type + "`");
}

Result<ServiceControlResponse> parse_response(std::string_view text) {
  ZARN_TRY(auto json, parse_json(text));
  ZARN_TRY(auto object, JsonObject::from(json, "service control response"));
  ZARN_TRY(auto type, type_of(object));
  if (type == "ack") return ServiceControlResponse{AckResponse{}};
  if (type == "worker-control") {
    const Json* paused = object.find("paused");
    if (paused == nullptr) return fail(JsonObject::missing("paused"));
    if (!paused->is_boolean()) return fail(JsonObject::wrong_type("paused", "a boolean"));
    ZARN_TRY(auto nonce, object.integer<std::uint64_t>("reconnect_nonce"));
    return ServiceControlResponse{WorkerControlResponse{paused->get<bool>(), nonce}};
  }
  if (type == "state") {
    ZARN_TRY(auto snapshot, snapshot_from_json(json));
    return ServiceControlResponse{StateResponse{std::move(snapshot)}};
  }
  return fail("unknown variant `" + type + "`");
}

}  // namespace zarn::service
