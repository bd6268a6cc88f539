#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "service/control_endpoint.hpp"
#include "service/control_state.hpp"

namespace zarn::service {

struct ServiceControlListenerOptions {
  std::uint16_t port = service_control_port();
  // Users other than root and this one may only query, pause and ask for a reconnect.
  uid_t service_uid = ::geteuid();
  // A client that sends nothing for this long, or more than this many bytes, is dropped.
  std::chrono::milliseconds read_timeout{5000};
  std::size_t max_request_bytes = 4 * 1024 * 1024;
};

// Binds 127.0.0.1:<port> now and returns the loop that serves it; none when the bind fails,
// which is logged: the runtime then carries on without remote control. Each connection carries
// one request line and gets one answer line (or none, for a bad or refused request). The loop
// owns the connections it serves: cancelling it ends them and waits for them. It must run on a
// strand (or a single-threaded context), which the connections share.
std::optional<boost::asio::awaitable<void>> bind_service_control_listener(const boost::asio::any_io_executor& executor,
                                                                          ServiceControlState state,
                                                                          ServiceControlListenerOptions options = {});

}  // namespace zarn::service
