#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::session::webrtc {

// "stun:host:port" -> "stun://host:port"; "turn:host:port?transport=udp" with credentials ->
// "turn://user:pass@host:port?transport=udp" (the URL form webrtcbin takes).
std::string gst_ice_url(std::string_view url, std::string_view user, std::string_view credential);

// webrtcbin takes a single STUN server: the first URL of the list that names a "stun" host, as
// "stun://host:port" (port 3478 when none is given, no user information), and how many URLs of
// the list are left unused.
struct StunServerChoice {
  std::optional<std::string> server;
  std::size_t ignored = 0;
};
StunServerChoice choose_stun_server(const std::vector<std::string>& urls);

}  // namespace zarn::session::webrtc
