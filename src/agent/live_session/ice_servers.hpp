#pragma once

#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/events/agent_reporter.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace zarn::agent {

// Used only when the control plane gives no ICE servers.
inline constexpr const char* kFallbackStunUrl = "stun:stun.l.google.com:19302";

// The ICE configuration of one session's peer connection.
struct IceServerConfig {
  std::vector<std::string> stun_urls;
  std::vector<std::string> turn_urls;
  std::string turn_username;
  std::string turn_credential;  // secret: never logged
  bool operator==(const IceServerConfig&) const = default;
};

IceServerConfig fallback_ice_servers();

// Reads an IceServersResponse body ({"iceServers":[{"urls","username","credential"}]}):
// "turn:"/"turns:" URLs go to the TURN list with the entry's credentials (a later TURN entry's
// win), every other URL to the STUN list. Fails when the body is not such an object.
Result<IceServerConfig> ice_servers_from_response(const Json& body);

// GET <server>/api/ice-servers with the API key (5 s). Never fails: every problem is reported
// as a Log event and gives the fallback; an empty answer gives the fallback STUN server.
boost::asio::awaitable<IceServerConfig> fetch_ice_servers(std::string server_url, std::string api_key,
                                                          AgentReporter reporter, boost::asio::any_io_executor blocking);

}  // namespace zarn::agent
