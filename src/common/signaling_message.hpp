#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace zarn {

// The envelope of every control-plane WebSocket text message, in both directions. The
// control-plane client and the session's signaling exchange both speak it.
struct SignalingMessage {
  std::string type;
  std::string session_id;
  std::string from;
  std::optional<std::string> to;
  Json payload;  // null when absent

  bool operator==(const SignalingMessage&) const = default;
};

// Fails when the text is not a JSON object, lacks "type", "sessionId" or "from", or a known key
// has the wrong JSON type. Unknown keys are ignored.
Result<SignalingMessage> parse_signaling_message(std::string_view text);

// Compact JSON with the keys "type", "sessionId", "from", ["to",] "payload" in that order.
std::string to_json_text(const SignalingMessage& message);

// A message from this agent ("from" is "host-agent", no "to").
SignalingMessage host_agent_message(std::string type, std::string session_id, Json payload);

}  // namespace zarn
