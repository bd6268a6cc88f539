#pragma once

#include <string_view>

namespace zarn::session::webrtc {

// The states the peer connection reports. Their names appear only in log lines.
enum class PeerState { kNew, kConnecting, kConnected, kDisconnected, kFailed, kClosed };
enum class IceConnectionState { kNew, kChecking, kConnected, kCompleted, kFailed, kDisconnected, kClosed };
enum class IceGatheringState { kNew, kGathering, kComplete };
enum class SignalingState {
  kStable,
  kClosed,
  kHaveLocalOffer,
  kHaveRemoteOffer,
  kHaveLocalPranswer,
  kHaveRemotePranswer,
};

// "Connected", "HaveRemoteOffer" and so on: the names the session log uses.
std::string_view to_string(PeerState state);
std::string_view to_string(IceConnectionState state);
std::string_view to_string(IceGatheringState state);
std::string_view to_string(SignalingState state);

// Disconnected, Failed and Closed: the peer is gone and the session ends.
constexpr bool is_lost(PeerState state) {
  return state == PeerState::kDisconnected || state == PeerState::kFailed || state == PeerState::kClosed;
}

}  // namespace zarn::session::webrtc
