#include "service/runtime_snapshot.hpp"

#include <limits>
#include <type_traits>

namespace zarn::service {
namespace {

template <class T>
Json nullable(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

template <class Int>
Int saturating_increment(Int value) {
  return value == std::numeric_limits<Int>::max() ? value : value + 1;
}

Result<RuntimeLogLine> log_line_from_json(const Json& json) {
  auto object = JsonObject::from(json, "runtime log line");
  if (!object) return std::move(object).error();
  auto seq = object->integer<std::size_t>("seq");
  if (!seq) return std::move(seq).error();
  auto text = object->string("text");
  if (!text) return std::move(text).error();
  const Json* error = object->find("error");
  if (error == nullptr) return fail(JsonObject::missing("error"));
  if (!error->is_boolean()) return fail(JsonObject::wrong_type("error", "a boolean"));
  return RuntimeLogLine{*seq, std::move(*text), error->get<bool>()};
}

}  // namespace

Json to_json(const RuntimeLogLine& line) {
  Json out = Json::object();
  out["seq"] = line.seq;
  out["text"] = line.text;
  out["error"] = line.error;
  return out;
}

Json to_json(const ServiceRuntimeSnapshot& snapshot) {
  Json logs = Json::array();
  for (const auto& line : snapshot.recent_logs) logs.push_back(to_json(line));
  Json out = Json::object();
  out["paused"] = snapshot.paused;
  out["running"] = snapshot.running;
  out["connection"] = connection_status_json(snapshot.connection);
  out["activeSessionId"] = nullable(snapshot.active_session_id);
  out["sessionsToday"] = snapshot.sessions_today;
  out["lastRttMs"] = nullable(snapshot.last_rtt_ms);
  out["lastHeartbeatUnixMs"] = nullable(snapshot.last_heartbeat_unix_ms);
  out["lastStatusMessage"] = nullable(snapshot.last_status_message);
  out["lastLogMessage"] = nullable(snapshot.last_log_message);
  out["logSeq"] = snapshot.log_seq;
  out["recentLogs"] = std::move(logs);
  return out;
}

Result<ServiceRuntimeSnapshot> snapshot_from_json(const Json& json) {
  auto object = JsonObject::from(json, "runtime snapshot");
  if (!object) return std::move(object).error();
  ServiceRuntimeSnapshot snapshot;

  auto paused = object->boolean_or("paused", false);
  if (!paused) return std::move(paused).error();
  snapshot.paused = *paused;
  auto running = object->boolean_or("running", false);
  if (!running) return std::move(running).error();
  snapshot.running = *running;

  auto connection = object->string_or("connection", "disconnected");
  if (!connection) return std::move(connection).error();
  auto status = parse_connection_status(*connection);
  if (!status) return fail("invalid value for `connection`: unknown status `" + *connection + "`");
  snapshot.connection = *status;

  auto active = object->optional_string("activeSessionId");
  if (!active) return std::move(active).error();
  snapshot.active_session_id = std::move(*active);
  auto sessions = object->integer_or<std::uint32_t>("sessionsToday", 0);
  if (!sessions) return std::move(sessions).error();
  snapshot.sessions_today = *sessions;
  auto rtt = object->optional_integer<std::uint32_t>("lastRttMs");
  if (!rtt) return std::move(rtt).error();
  snapshot.last_rtt_ms = *rtt;
  auto heartbeat = object->optional_integer<std::uint64_t>("lastHeartbeatUnixMs");
  if (!heartbeat) return std::move(heartbeat).error();
  snapshot.last_heartbeat_unix_ms = *heartbeat;
  auto status_message = object->optional_string("lastStatusMessage");
  if (!status_message) return std::move(status_message).error();
  snapshot.last_status_message = std::move(*status_message);
  auto log_message = object->optional_string("lastLogMessage");
  if (!log_message) return std::move(log_message).error();
  snapshot.last_log_message = std::move(*log_message);
  auto log_seq = object->integer_or<std::size_t>("logSeq", 0);
  if (!log_seq) return std::move(log_seq).error();
  snapshot.log_seq = *log_seq;

  if (object->has("recentLogs")) {
    auto logs = object->array("recentLogs");
    if (!logs) return std::move(logs).error();
    for (const auto& item : **logs) {
      auto line = log_line_from_json(item);
      if (!line) return std::move(line).error().context("invalid `recentLogs` entry");
      snapshot.recent_logs.push_back(std::move(*line));
    }
  }
  return snapshot;
}

Result<ServiceRuntimeSnapshot> parse_service_runtime_snapshot(std::string_view text) {
  auto json = parse_json(text);
  if (!json) return std::move(json).error();
  return snapshot_from_json(*json);
}

void push_runtime_log(ServiceRuntimeSnapshot& snapshot, std::string text, bool error) {
  snapshot.log_seq = saturating_increment(snapshot.log_seq);
  snapshot.last_log_message = error ? "[ERROR] " + text : text;
  snapshot.recent_logs.push_back(RuntimeLogLine{snapshot.log_seq, std::move(text), error});
  while (snapshot.recent_logs.size() > kRuntimeLogRingCapacity) snapshot.recent_logs.pop_front();
}

}  // namespace zarn::service
