#pragma once

#include "common/result.hpp"

namespace zarn::session::webrtc {

// The first offer a process applies costs a technician 100-200 ms more than any later one:
// webrtcbin builds its first ICE, DTLS, SRTP and SCTP transports, loading and initialising
// their plugins and classes on the way. This answers one local offer (one H.264 section and a
// data channel) with the session's own peer code and closes both ends, so that cost is paid
// at start-up instead. Blocking (it runs prewarm_webrtc() first); call from a thread of its own.
Status warm_up_negotiation();

}  // namespace zarn::session::webrtc
