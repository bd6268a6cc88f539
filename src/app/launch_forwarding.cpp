#include "app/launch_forwarding.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "agent/enrollment/enrollment.hpp"
#include "common/log.hpp"
#include "common/loopback_client.hpp"
#include "common/tcp_socket_owner.hpp"

namespace zarn::app {
namespace {

constexpr std::chrono::milliseconds kForwardConnectTimeout{250};
// Well inside the instance's 5 s read time-out (LocalCommandListener::Options).
constexpr std::chrono::milliseconds kResolveWithinConnection{2000};
constexpr std::chrono::seconds kWriteTimeout{2};

// Holds the connection until the instance closes it (it never answers), for a while at most:
// the instance identifies the sending user by this end of the connection, which it can only
// do while the connection is still open.
void linger_until_closed(const LoopbackClient& connection, LoopbackClient::Deadline deadline) {
  char discard[256];
  for (;;) {
    auto ready = connection.wait_ready(POLLIN, deadline);
    if (!ready || !*ready) return;
    const ssize_t got = ::recv(connection.fd(), discard, sizeof discard, 0);
    if (got == 0) return;
    if (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return;
  }
}

// A connection to the running instance, once its listening end is known to be root's or ours:
// another local account may hold the port to collect enrollment tokens or to keep our window
// from opening. A launch refused here opens its own window.
std::optional<LoopbackClient> connect_to_instance(std::uint16_t port, std::chrono::milliseconds timeout) {
  auto connected = LoopbackClient::connect(kLocalCommandHost, port, std::chrono::steady_clock::now() + timeout);
  if (!connected) return std::nullopt;
  if (auto trusted = check_listening_owner_trusted(connected->fd()); !trusted) {
    log::get(log::kApp)
        ->warn("Not handing this launch over to {}:{}: {}", kLocalCommandHost, port, trusted.error().render());
    return std::nullopt;
  }
  return std::optional<LoopbackClient>(std::move(*connected));
}

// The command, then the line feed that ends it.
bool write_command(const LoopbackClient& connection, const LocalHostCommand& command) {
  const auto deadline = std::chrono::steady_clock::now() + kWriteTimeout;
  if (!connection.send_all(serialize_local_command(command), deadline) || !connection.send_all("\n", deadline)) {
    return false;
  }
  linger_until_closed(connection, deadline);
  return true;
}

}  // namespace

LocalHostCommand launch_command_for(const agent::Args& args, const agent::ServiceRunningProbe& service_running) {
  auto token = agent::resolve_enrollment_token(args, service_running);
  if (!token) return ActivateCommand{};
  return EnrollCommand{agent::resolve_server_url(args), std::move(*token)};
}

bool send_local_command(const LocalHostCommand& command, std::uint16_t port,
                        std::chrono::milliseconds connect_timeout) {
  auto connected = connect_to_instance(port, connect_timeout);
  return connected && write_command(*connected, command);
}

bool try_forward_launch_to_existing_instance(const agent::Args& args,
                                             const agent::ServiceRunningProbe& service_running) {
  // Connect first: without a running instance there is nothing to hand over.
  auto connected = connect_to_instance(local_command_port(), kForwardConnectTimeout);
  if (!connected) return false;
  const auto resolving = std::chrono::steady_clock::now();
  LocalHostCommand command = launch_command_for(args, service_running);
  // Asking a slow runtime for its state can outlast the instance's read time-out, which would
  // drop this connection unread: the command then goes over a new one.
  if (std::chrono::steady_clock::now() - resolving > kResolveWithinConnection) {
    auto fresh = connect_to_instance(local_command_port(), kForwardConnectTimeout);
    return fresh && write_command(*fresh, command);
  }
  return write_command(*connected, command);
}

}  // namespace zarn::app
