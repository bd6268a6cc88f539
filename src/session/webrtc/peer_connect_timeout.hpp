#pragma once

#include <chrono>
#include <optional>

namespace zarn::session::webrtc {

// Decides when a session gives up on a technician whose peer never connects. webrtcbin reports
// nothing when the technician leaves before ICE has a pair to check (ICE stays "New") or after
// ICE but before DTLS (the peer connection stays "Connecting"), so without a limit such a
// session would hold the host busy for good. The peer gets kConnectWait from the start of the
// exchange, and again from each answer sent, to reach "Connected"; once it has, loss is
// PeerLiveness's to judge. Pure; the time goes in.
class PeerConnectTimeout {
 public:
  using Clock = std::chrono::steady_clock;
  // Loopback and LAN peers connect well under a second after the answer; ICE through TURN
  // takes a few seconds. A technician who left is noticed within this, well inside 15 s.
  static constexpr std::chrono::seconds kConnectWait{10};

  struct Decision {
    bool give_up = false;
    // When to decide again; nullopt once the peer has connected (no limit any more).
    std::optional<Clock::time_point> check_at;
  };

  explicit PeerConnectTimeout(Clock::time_point started) : waiting_since_(started) {}

  // An answer went out: the peer has the whole wait again to connect with it.
  void answered(Clock::time_point now) {
    if (!connected_) waiting_since_ = now;
  }
  // The peer connection reached "Connected" (at least once).
  void connected() { connected_ = true; }

  Decision decide(Clock::time_point now) const {
    if (connected_) return {};
    Clock::time_point limit = waiting_since_ + kConnectWait;
    if (now >= limit) return {.give_up = true, .check_at = std::nullopt};
    return {.give_up = false, .check_at = limit};
  }

 private:
  Clock::time_point waiting_since_;
  bool connected_ = false;
};

}  // namespace zarn::session::webrtc
