#include "service/control_client.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "common/env.hpp"
#include "common/loopback_client.hpp"
#include "common/tcp_socket_owner.hpp"
#include "common/try.hpp"
#include "service/control_endpoint.hpp"

namespace zarn::service {
namespace {

constexpr std::chrono::milliseconds kConnectTimeout{400};
// A listener that accepts and never answers (a wedged runtime, or a foreign process on the port)
// must not hold the caller: the worker emits events and syncs through this call.
constexpr std::chrono::milliseconds kExchangeTimeout{6000};
// Our runtime's answers are a few KiB; anything far larger is not our runtime.
constexpr std::size_t kMaxResponseBytes = 4 * 1024 * 1024;

using Deadline = LoopbackClient::Deadline;

Error os_error(int code) { return Error(std::strerror(code)); }

Result<std::string> read_to_end(const LoopbackClient& connection, Deadline deadline) {
  std::string text;
  char buffer[8192];
  for (;;) {
    ZARN_TRY(auto ready, connection.wait_ready(POLLIN, deadline));
    if (!ready) return fail("the service did not answer within 6 s");
    ssize_t got = ::recv(connection.fd(), buffer, sizeof buffer, 0);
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
  auto connected = LoopbackClient::connect(kServiceControlHost, service_control_port(),
                                           std::chrono::steady_clock::now() + kConnectTimeout);
  if (!connected) {
    return fail(std::move(connected).error().context("Failed to connect to the running host-agent service runtime"));
  }
  const LoopbackClient& socket = *connected;
  // Any local account can take the port while no runtime holds it: answer nothing to, and
  // believe nothing from, a listener that is neither root's nor ours.
  if (auto trusted = check_listening_owner_trusted(socket.fd()); !trusted) {
    return fail(std::move(trusted).error().context("Failed to connect to the running host-agent service runtime"));
  }
  const Deadline deadline = std::chrono::steady_clock::now() + kExchangeTimeout;
  const std::string request = serialize_command(command);
  if (auto sent = socket.send_all(request, deadline); !sent) {
    return fail(std::move(sent).error().context("Failed to send service control request"));
  }
  if (auto sent = socket.send_all("\n", deadline); !sent) {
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
  ZARN_TRY(auto response, send_service_control_command(SetPauseCommand{paused}));
  if (auto* state = std::get_if<StateResponse>(&response)) return std::move(state->snapshot);
  if (auto* control = std::get_if<WorkerControlResponse>(&response)) {
    ServiceRuntimeSnapshot snapshot;
    snapshot.paused = control->paused;
    return snapshot;
  }
  return fail("Host-agent service did not return updated runtime state");
}

Result<WorkerControl> sync_managed_worker_control(std::uint64_t last_reconnect_nonce) {
  ZARN_TRY(auto response, send_service_control_command(WorkerSyncCommand{last_reconnect_nonce}));
  if (auto* control = std::get_if<WorkerControlResponse>(&response)) {
    return WorkerControl{control->reconnect_nonce, control->paused};
  }
  if (auto* state = std::get_if<StateResponse>(&response)) {
    return WorkerControl{last_reconnect_nonce, state->snapshot.paused};
  }
  return fail("Host-agent service did not return worker control state");
}

Status report_managed_worker_runtime_state(const ServiceRuntimeSnapshot& snapshot) {
  ZARN_TRY(auto response, send_service_control_command(ReportStateCommand{snapshot}));
  if (std::holds_alternative<WorkerControlResponse>(response)) {
    return fail("Host-agent service returned worker control instead of acknowledging runtime state");
  }
  return {};
}

}  // namespace zarn::service
