#pragma once

#include <thread>

#include <boost/asio/awaitable.hpp>

#include "agent/unattended_session.hpp"
#include "common/result.hpp"

namespace zarn::agent {

// Runs one technician session from the accepted request to its end: capture backends, host
// summary, ICE servers, peer connection, capture workers, input loop, signaling exchange, then
// teardown in a fixed order ("session.ended" with "host-ended", stop the workers, close the
// peer connection, end the input loop, wait for everything). Success when the exchange ended
// normally.
boost::asio::awaitable<Status> handle_unattended_session(UnattendedSessionInputs inputs);

// Makes handle_unattended_session the process's session runner and pre-warms the WebRTC stack
// in the background, so the first answer is fast. Call once at start-up and keep the returned
// thread until the end of main: a process that exits at once must not tear OpenSSL down under
// a pre-warm still creating the DTLS certificate.
[[nodiscard]] std::jthread install_live_sessions();

}  // namespace zarn::agent
