#include "session/webrtc/ice_candidate.hpp"

namespace zarn {

std::optional<IceCandidateInit> ice_candidate_from_payload(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto candidate = payload.find("candidate");
  if (candidate == payload.end() || !candidate->is_string()) return std::nullopt;
  IceCandidateInit init;
  init.candidate = candidate->get<std::string>();
  if (init.candidate.empty()) return std::nullopt;
  if (auto mid = payload.find("sdpMid"); mid != payload.end() && mid->is_string()) {
    init.sdp_mid = mid->get<std::string>();
  }
  if (auto index = payload.find("sdpMLineIndex"); index != payload.end()) {
    if (index->is_number_unsigned()) {
      init.sdp_mline_index = static_cast<std::uint16_t>(index->get<std::uint64_t>() & 0xFFFFu);
    } else if (index->is_number_integer() && index->get<std::int64_t>() >= 0) {
      init.sdp_mline_index = static_cast<std::uint16_t>(index->get<std::int64_t>() & 0xFFFF);
    }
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

}  // namespace zarn
