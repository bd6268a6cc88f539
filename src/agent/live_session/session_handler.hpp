#pragma once

#include <thread>

#include <boost/asio/awaitable.hpp>

#include "agent/control_plane/unattended_session.hpp"
#include "common/result.hpp"
#include "session/webrtc/glib_default_loop.hpp"

namespace zarn::agent {

// Runs one technician session from the accepted request to its end: capture backends, host
// summary, ICE servers, then a LiveSession (peer connection, capture workers, input loop) for
// the signaling exchange, stopped in its fixed order once the exchange ends. "Unattended session
// {id} ended" is logged once all of it is released. Success when the exchange ended normally.
boost::asio::awaitable<Status> handle_unattended_session(UnattendedSessionInputs inputs);

// Keeps what live sessions need process-wide: GLib's default main context running, and the
// WebRTC stack pre-warmed in the background (plugins, the DTLS certificate, one local
// negotiation) so the first session answers as fast as any later one. The entry point creates
// one at start-up, before any agent task that runs handle_unattended_session, and keeps it until
// the end of main.
class LiveSessionSupport {
 public:
  LiveSessionSupport();

 private:
  session::webrtc::GlibDefaultLoop glib_loop_;
  // Joined first: a process that exits at once must not tear OpenSSL down under a pre-warm still
  // creating the DTLS certificate.
  std::jthread prewarm_;
};

}  // namespace zarn::agent
