/*
 * Converts control-plane envelopes between JSON text and SignalingMessage. Parsing stops at the
 * first missing or mistyped field through ZARN_TRY, and writing always emits a payload key.
 */
#include "common/signaling_message.hpp"

#include <utility>

#include "common/try.hpp"

namespace zarn {

Result<SignalingMessage> parse_signaling_message(std::string_view text) {
  ZARN_TRY(auto json, parse_json(text));
  ZARN_TRY(auto object, JsonObject::from(json, "signaling message"));

  SignalingMessage message;
  ZARN_TRY(message.type, object.string("type"));
  ZARN_TRY(message.session_id, object.string("sessionId"));
  ZARN_TRY(message.from, object.string("from"));
  ZARN_TRY(message.to, object.optional_string("to"));
  // When the key is absent, payload keeps its default value, and to_json_text still writes it out.
  if (const Json* payload = object.find("payload")) message.payload = *payload;
  return message;
}

std::string to_json_text(const SignalingMessage& message) {
  Json json = Json::object();
  json["type"] = message.type;
  json["sessionId"] = message.session_id;
  json["from"] = message.from;
  if (message.to) json["to"] = *message.to;
  json["payload"] = message.payload;
  return to_compact_json(json);
}

SignalingMessage host_agent_message(std::string type, std::string session_id, Json payload) {
  // The values follow the struct's field order: type, session_id, from, to, payload.
  return SignalingMessage{std::move(type), std::move(session_id), "host-agent", std::nullopt, std::move(payload)};
}

}  // namespace zarn
