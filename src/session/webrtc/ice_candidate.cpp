#include "session/webrtc/ice_candidate.hpp"

#include <utility>

namespace zarn::session::webrtc {

std::optional<IceCandidateInit> ice_candidate_from_payload(const Json& payload) {
  auto object = JsonObject::from(payload, "ICE candidate");
  if (!object) return std::nullopt;
  auto candidate = object->string("candidate");
  if (!candidate || candidate->empty()) return std::nullopt;
  IceCandidateInit init;
  init.candidate = std::move(*candidate);
  // The optional keys are taken when usable and otherwise left out.
  if (auto mid = object->optional_string("sdpMid"); mid) init.sdp_mid = std::move(*mid);
  if (auto index = object->optional_integer<std::uint64_t>("sdpMLineIndex"); index && *index) {
    init.sdp_mline_index = static_cast<std::uint16_t>(**index & 0xFFFFu);
  }
  return init;
}

Json ice_candidate_to_payload(const IceCandidateInit& candidate) {
  Json payload = Json::object();
  payload["candidate"] = candidate.candidate;
  payload["sdpMLineIndex"] = candidate.sdp_mline_index ? Json(*candidate.sdp_mline_index) : Json(nullptr);
  payload["sdpMid"] = candidate.sdp_mid ? Json(*candidate.sdp_mid) : Json(nullptr);
  return payload;
}

}  // namespace zarn::session::webrtc
