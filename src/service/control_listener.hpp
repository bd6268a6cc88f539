#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/loopback_admission.hpp"
#include "service/control_endpoint.hpp"
#include "service/control_state.hpp"

namespace zarn::service {

struct ServiceControlListenerOptions {
  std::uint16_t port = service_control_port();
  // Root and this user may send anything; see peer_may_send for everyone else.
  uid_t service_uid = ::geteuid();
  // The user of the active local graphical session, when there is one: that user's window may
  // pause the runtime and ask for a reconnect. Asked only for another account's request, on the
  // listener's strand, so it must answer quickly (cache what it looks up). Unset: nobody.
  std::function<std::optional<uid_t>()> active_session_uid;
  // A client that has not sent its line within this time, or not taken the answer within it
  // again, is dropped.
  std::chrono::milliseconds read_timeout{5000};
  // Root and the runtime's user send report-state, which carries the runtime's log ring.
  std::size_t max_request_bytes = 4 * 1024 * 1024;
  // Everyone else only has short commands to send.
  std::size_t max_other_request_bytes = 1024;
  AdmissionCaps caps;
  // Reconnect requests within this time of the last one are acknowledged and folded into it.
  std::chrono::milliseconds reconnect_coalescing{5000};
};

// Binds 127.0.0.1:<port> now and returns the loop that serves it; none when the bind fails,
// which is logged: the runtime then carries on without remote control. Each connection carries
// one request line and gets one answer line (or none, for a bad or refused request). The peer's
// account is looked up before anything is read; connections over the caps are closed at once,
// and refusals are logged throttled. The loop
// owns the connections it serves: cancelling it ends them and waits for them. It must run on a
// strand (or a single-threaded context), which the connections share.
std::optional<boost::asio::awaitable<void>> bind_service_control_listener(const boost::asio::any_io_executor& executor,
                                                                          ServiceControlState state,
                                                                          ServiceControlListenerOptions options = {});

}  // namespace zarn::service
