#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"

namespace zarn::session::webrtc {

// A remote or local ICE candidate as the signaling messages carry it.
struct IceCandidateInit {
  std::string candidate;
  std::optional<std::string> sdp_mid;
  std::optional<std::uint16_t> sdp_mline_index;
  std::optional<std::string> username_fragment;  // never filled from the wire
};

// The candidate of a "session.ice-candidate" payload, or nullopt when it has no usable
// "candidate" text. A non-negative integer "sdpMLineIndex" keeps its low 16 bits.
std::optional<IceCandidateInit> ice_candidate_from_payload(const Json& payload);

// {"candidate":..,"sdpMLineIndex":..|null,"sdpMid":..|null}, keys in ascending byte order.
Json ice_candidate_to_payload(const IceCandidateInit& candidate);

}  // namespace zarn::session::webrtc
