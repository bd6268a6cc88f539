#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include <boost/asio/any_io_executor.hpp>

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

// Binds 127.0.0.1:<port> now and spawns the accept loop on `executor`; returns at once. A bind
// failure is logged and the runtime carries on without remote control. Each connection carries
// one request line and gets one answer line (or none, for a bad or refused request). The loop
// lives as long as the executor runs.
void start_service_control_listener(const boost::asio::any_io_executor& executor, ServiceControlState state,
                                    ServiceControlListenerOptions options = {});

}  // namespace zarn::service
