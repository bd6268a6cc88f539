/*
 * Maps each peer-connection, ICE connection, ICE gathering and signaling state to the fixed name
 * the session log prints. Each function is one switch with a string literal per enumerator. The
 * returned views point at string literals, so they stay valid for the whole program and callers
 * may keep them.
 */
#include "session/webrtc/peer_state.hpp"

namespace zarn::session::webrtc {

std::string_view to_string(PeerState state) {
  switch (state) {
    case PeerState::kNew: return "New";
    case PeerState::kConnecting: return "Connecting";
    case PeerState::kConnected: return "Connected";
    case PeerState::kDisconnected: return "Disconnected";
    case PeerState::kFailed: return "Failed";
    case PeerState::kClosed: return "Closed";
  }
  // Reached only for a value outside the listed enumerators, because the switch returns for each
  // of them; every function below ends the same way.
  return "Unspecified";
}

std::string_view to_string(IceConnectionState state) {
  switch (state) {
    case IceConnectionState::kNew: return "New";
    case IceConnectionState::kChecking: return "Checking";
    case IceConnectionState::kConnected: return "Connected";
    case IceConnectionState::kCompleted: return "Completed";
    case IceConnectionState::kFailed: return "Failed";
    case IceConnectionState::kDisconnected: return "Disconnected";
    case IceConnectionState::kClosed: return "Closed";
  }
  return "Unspecified";
}

std::string_view to_string(IceGatheringState state) {
  switch (state) {
    case IceGatheringState::kNew: return "New";
    case IceGatheringState::kGathering: return "Gathering";
    case IceGatheringState::kComplete: return "Complete";
  }
  return "Unspecified";
}

std::string_view to_string(SignalingState state) {
  switch (state) {
    case SignalingState::kStable: return "Stable";
    case SignalingState::kClosed: return "Closed";
    case SignalingState::kHaveLocalOffer: return "HaveLocalOffer";
    case SignalingState::kHaveRemoteOffer: return "HaveRemoteOffer";
    case SignalingState::kHaveLocalPranswer: return "HaveLocalPranswer";
    case SignalingState::kHaveRemotePranswer: return "HaveRemotePranswer";
  }
  return "Unspecified";
}

}  // namespace zarn::session::webrtc
