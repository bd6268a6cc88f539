/*
 * Converts runtime snapshots and log lines to and from camelCase JSON and maintains the snapshot's
 * log ring. Serialising writes every key, with absent optionals as null. Parsing reads through the
 * JsonObject helpers, fills in defaults for absent keys and returns the first error.
 * push_runtime_log keeps log_seq, last_log_message and the ring in step.
 */
#include "service/runtime_snapshot.hpp"

#include <limits>
#include <type_traits>

#include "common/try.hpp"

namespace zarn::service {
namespace {

template <class T>
Json nullable(const std::optional<T>& value) {
  // Absent values become explicit nulls, so every key is always present in the output.
  return value ? Json(*value) : Json(nullptr);
}

template <class Int>
Int saturating_increment(Int value) {
  // At the type's maximum the value stays put instead of wrapping to zero, so later lines repeat
  // the maximum seq.
  return value == std::numeric_limits<Int>::max() ? value : value + 1;
}

// Log lines are stricter than snapshots: seq, text and error are all required. A missing error and
// a non-boolean error are reported separately.
Result<RuntimeLogLine> log_line_from_json(const Json& json) {
  ZARN_TRY(const JsonObject object, JsonObject::from(json, "runtime log line"));
  RuntimeLogLine line;
  ZARN_TRY(line.seq, object.integer<std::size_t>("seq"));
  ZARN_TRY(line.text, object.string("text"));
  const Json* error = object.find("error");
  if (error == nullptr) return fail(JsonObject::missing("error"));
  if (!error->is_boolean()) return fail(JsonObject::wrong_type("error", "a boolean"));
  line.error = error->get<bool>();
  return line;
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
  ZARN_TRY(const JsonObject object, JsonObject::from(json, "runtime snapshot"));
  ServiceRuntimeSnapshot snapshot;
  ZARN_TRY(snapshot.paused, object.boolean_or("paused", false));
  ZARN_TRY(snapshot.running, object.boolean_or("running", false));
  // An absent connection reads as disconnected. A name that parse_connection_status does not know
  // rejects the whole snapshot.
  ZARN_TRY(const std::string connection, object.string_or("connection", "disconnected"));
  auto status = parse_connection_status(connection);
  if (!status) return fail("invalid value for `connection`: unknown status `" + connection + "`");
  snapshot.connection = *status;
  ZARN_TRY(snapshot.active_session_id, object.optional_string("activeSessionId"));
  ZARN_TRY(snapshot.sessions_today, object.integer_or<std::uint32_t>("sessionsToday", 0));
  ZARN_TRY(snapshot.last_rtt_ms, object.optional_integer<std::uint32_t>("lastRttMs"));
  ZARN_TRY(snapshot.last_heartbeat_unix_ms, object.optional_integer<std::uint64_t>("lastHeartbeatUnixMs"));
  ZARN_TRY(snapshot.last_status_message, object.optional_string("lastStatusMessage"));
  ZARN_TRY(snapshot.last_log_message, object.optional_string("lastLogMessage"));
  ZARN_TRY(snapshot.log_seq, object.integer_or<std::size_t>("logSeq", 0));

  // Without recentLogs the ring stays empty. When present, the value must be an array, and one bad
  // entry fails the whole parse with the entry context added.
  if (object.has("recentLogs")) {
    ZARN_TRY(const auto* logs, object.array("recentLogs"));
    for (const auto& item : *logs) {
      auto line = log_line_from_json(item);
      if (!line) return std::move(line).error().context("invalid `recentLogs` entry");
      snapshot.recent_logs.push_back(std::move(*line));
    }
  }
  return snapshot;
}

Result<ServiceRuntimeSnapshot> parse_service_runtime_snapshot(std::string_view text) {
  ZARN_TRY(const Json json, parse_json(text));
  return snapshot_from_json(json);
}

void push_runtime_log(ServiceRuntimeSnapshot& snapshot, std::string text, bool error) {
  // The counter is bumped before the line is built, so from the default 0 the first line gets seq
  // 1. With log_seq at 5, the new line gets 6.
  snapshot.log_seq = saturating_increment(snapshot.log_seq);
  // Only last_log_message carries the "[ERROR] " prefix. The ring line keeps the plain text and
  // marks errors with its flag instead.
  snapshot.last_log_message = error ? "[ERROR] " + text : text;
  // Once the push takes the ring past kRuntimeLogRingCapacity, the oldest lines are dropped from
  // the front. At 401 lines, one is dropped.
  snapshot.recent_logs.push_back(RuntimeLogLine{snapshot.log_seq, std::move(text), error});
  while (snapshot.recent_logs.size() > kRuntimeLogRingCapacity) snapshot.recent_logs.pop_front();
}

}  // namespace zarn::service
