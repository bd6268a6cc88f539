#pragma once

#include <chrono>
#include <optional>

namespace zarn::session::webrtc {

// Decides that a connected peer is gone from evidence webrtcbin does not act on: the browser
// sends RTCP receiver reports about every second while it receives our tracks, so a silence
// of several seconds after the first report means it vanished. Pure; the time goes in.
class PeerLiveness {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kRtcpSilence{5};
  static constexpr std::chrono::seconds kFirstRtcpGrace{15};

  void connected(Clock::time_point now) {
    connected_at_ = now;
    last_rtcp_.reset();
  }
  void rtcp_received(Clock::time_point now) { last_rtcp_ = now; }
  void disconnected() { connected_at_.reset(); }

  // True when a connected peer has stopped sending RTCP (or never started).
  bool lost(Clock::time_point now) const {
    if (!connected_at_) return false;
    if (last_rtcp_) return now - *last_rtcp_ > kRtcpSilence;
    return now - *connected_at_ > kFirstRtcpGrace;
  }

 private:
  std::optional<Clock::time_point> connected_at_;
  std::optional<Clock::time_point> last_rtcp_;
};

}  // namespace zarn::session::webrtc
