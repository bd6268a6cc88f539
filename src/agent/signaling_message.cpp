#include "agent/signaling_message.hpp"

#include <utility>

namespace zarn::agent {

Result<SignalingMessage> parse_signaling_message(std::string_view text) {
  auto json = parse_json(text);
  if (!json) return std::move(json).error();
  auto object = JsonObject::from(*json, "signaling message");
  if (!object) return std::move(object).error();

  SignalingMessage message;
  auto type = object->string("type");
  if (!type) return std::move(type).error();
  auto session_id = object->string("sessionId");
  if (!session_id) return std::move(session_id).error();
  auto from = object->string("from");
  if (!from) return std::move(from).error();
  auto to = object->optional_string("to");
  if (!to) return std::move(to).error();

  message.type = std::move(*type);
  message.session_id = std::move(*session_id);
  message.from = std::move(*from);
  message.to = std::move(*to);
  if (const Json* payload = object->find("payload")) message.payload = *payload;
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
  return SignalingMessage{std::move(type), std::move(session_id), "host-agent", std::nullopt, std::move(payload)};
}

}  // namespace zarn::agent
