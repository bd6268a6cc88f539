#include "service/control_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "common/env.hpp"
#include "service/control_endpoint.hpp"

namespace zarn::service {
namespace {

constexpr int kConnectTimeoutMs = 400;
// A listener that accepts and never answers (a wedged runtime, or a foreign process on the port)
// must not hold the caller: the worker emits events and syncs through this call.
constexpr std::chrono::milliseconds kExchangeTimeout{6000};
// Our runtime's answers are a few KiB; anything far larger is not our runtime.
constexpr std::size_t kMaxResponseBytes = 4 * 1024 * 1024;

using Deadline = std::chrono::steady_clock::time_point;

Error os_error(int code) { return Error(std::strerror(code)); }

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

Status connect_with_timeout(const Socket& socket, const sockaddr_in& address) {
  int flags = ::fcntl(socket.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.fd(), F_SETFL, flags | O_NONBLOCK) < 0) return fail(os_error(errno));
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return fail(os_error(errno));
    pollfd waiting{socket.fd(), POLLOUT, 0};
    int ready = 0;
    do {
      ready = ::poll(&waiting, 1, kConnectTimeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return fail(os_error(errno));
    if (ready == 0) return fail("connection timed out");
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return fail(os_error(errno));
    if (error != 0) return fail(os_error(error));
  }
  if (::fcntl(socket.fd(), F_SETFL, flags) < 0) return fail(os_error(errno));
  return {};
}

// Waits until `events` is ready on the socket or the deadline passes.
Status wait_ready(const Socket& socket, short events, Deadline deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail("the service did not answer within 6 s");
    pollfd waiting{socket.fd(), events, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready > 0) return {};
    if (ready < 0 && errno != EINTR) return fail(os_error(errno));
  }
}

Status send_all(const Socket& socket, std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    if (auto ready = wait_ready(socket, POLLOUT, deadline); !ready) return ready;
    ssize_t sent = ::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return fail(os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

Result<std::string> read_to_end(const Socket& socket, Deadline deadline) {
  std::string text;
  char buffer[8192];
  for (;;) {
    if (auto ready = wait_ready(socket, POLLIN, deadline); !ready) return std::move(ready).error();
    ssize_t got = ::recv(socket.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return fail(os_error(errno));
    }
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > kMaxResponseBytes) return fail("response larger than 4 MiB");
  }
}

}  // namespace

Result<ServiceControlResponse> send_service_control_command(const ServiceControlCommand& command) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(service_control_port());
  if (::inet_pton(AF_INET, kServiceControlHost, &address.sin_addr) != 1) {
    return fail(Error("invalid IP address syntax").context("Invalid host-agent service control address"));
  }
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return fail(os_error(errno).context("Failed to connect to the running host-agent service runtime"));
  if (auto connected = connect_with_timeout(socket, address); !connected) {
    return fail(std::move(connected).error().context("Failed to connect to the running host-agent service runtime"));
  }
  const Deadline deadline = std::chrono::steady_clock::now() + kExchangeTimeout;
  const std::string request = serialize_command(command);
  if (auto sent = send_all(socket, request, deadline); !sent) {
    return fail(std::move(sent).error().context("Failed to send service control request"));
  }
  if (auto sent = send_all(socket, "\n", deadline); !sent) {
    return fail(std::move(sent).error().context("Failed to finalize service control request"));
  }
  auto text = read_to_end(socket, deadline);
  if (!text) return fail(std::move(text).error().context("Failed to read service control response"));
  auto response = parse_response(trim_copy(*text));
  if (!response) return fail(std::move(response).error().context("Unexpected host-agent service response format"));
  return response;
}

Result<ServiceControlResponse> query_service_state() { return send_service_control_command(QueryStateCommand{}); }

bool is_runtime_answer(const Result<ServiceControlResponse>& answer) {
  return answer.ok() && !std::holds_alternative<AckResponse>(*answer);
}

Result<ServiceRuntimeSnapshot> request_service_pause(bool paused) {
  auto response = send_service_control_command(SetPauseCommand{paused});
  if (!response) return std::move(response).error();
  if (auto* state = std::get_if<StateResponse>(&*response)) return std::move(state->snapshot);
  if (auto* control = std::get_if<WorkerControlResponse>(&*response)) {
    ServiceRuntimeSnapshot snapshot;
    snapshot.paused = control->paused;
    return snapshot;
  }
  return fail("Host-agent service did not return updated runtime state");
}

Result<WorkerControl> sync_managed_worker_control(std::uint64_t last_reconnect_nonce) {
  auto response = send_service_control_command(WorkerSyncCommand{last_reconnect_nonce});
  if (!response) return std::move(response).error();
  if (auto* control = std::get_if<WorkerControlResponse>(&*response)) {
    return WorkerControl{control->reconnect_nonce, control->paused};
  }
  if (auto* state = std::get_if<StateResponse>(&*response)) {
    return WorkerControl{last_reconnect_nonce, state->snapshot.paused};
  }
  return fail("Host-agent service did not return worker control state");
}

Status report_managed_worker_runtime_state(const ServiceRuntimeSnapshot& snapshot) {
  auto response = send_service_control_command(ReportStateCommand{snapshot});
  if (!response) return std::move(response).error();
  if (std::holds_alternative<WorkerControlResponse>(*response)) {
    return fail("Host-agent service returned worker control instead of acknowledging runtime state");
  }
  return {};
}

}  // namespace zarn::service
