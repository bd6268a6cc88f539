#include "app/launch_forwarding.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "agent/enrollment.hpp"

namespace zarn::app {
namespace {

constexpr std::chrono::milliseconds kForwardConnectTimeout{250};
constexpr std::chrono::seconds kWriteTimeout{2};

class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Waits until `events` are ready or the deadline passes.
bool wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{fd, events, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready > 0) return (waiting.revents & (events | POLLERR | POLLHUP)) != 0;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool connect_within(const Socket& socket, std::uint16_t port, std::chrono::steady_clock::time_point deadline) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, kLocalCommandHost, &address.sin_addr) != 1) return false;
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINPROGRESS) return false;
  if (!wait_ready(socket.fd(), POLLOUT, deadline)) return false;
  int error = 0;
  socklen_t length = sizeof error;
  return ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// The line is a few hundred bytes at most, so a full send buffer means the peer is not reading.
bool send_all(const Socket& socket, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!wait_ready(socket.fd(), POLLOUT, deadline)) return false;
  }
  return true;
}

// Holds the connection until the instance closes it (it never answers), for a while at most:
// the instance identifies the sending user by this end of the connection, which it can only
// do while the connection is still open.
void linger_until_closed(const Socket& socket, std::chrono::steady_clock::time_point deadline) {
  char discard[256];
  while (wait_ready(socket.fd(), POLLIN, deadline)) {
    const ssize_t got = ::recv(socket.fd(), discard, sizeof discard, 0);
    if (got == 0) return;
    if (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return;
  }
}

// The command, then the line feed that ends it.
bool write_command(const Socket& socket, const LocalHostCommand& command) {
  const auto deadline = std::chrono::steady_clock::now() + kWriteTimeout;
  if (!send_all(socket, serialize_local_command(command), deadline) || !send_all(socket, "\n", deadline)) return false;
  linger_until_closed(socket, deadline);
  return true;
}

}  // namespace

LocalHostCommand launch_command_for(const agent::Args& args) {
  auto token = agent::resolve_enrollment_token(args);
  if (!token) return ActivateCommand{};
  return EnrollCommand{agent::resolve_server_url(args), std::move(*token)};
}

bool send_local_command(const LocalHostCommand& command, std::uint16_t port,
                        std::chrono::milliseconds connect_timeout) {
  Socket socket;
  if (socket.fd() < 0) return false;
  if (!connect_within(socket, port, std::chrono::steady_clock::now() + connect_timeout)) return false;
  return write_command(socket, command);
}

bool try_forward_launch_to_existing_instance(const agent::Args& args) {
  // Connect first: without a running instance there is nothing to hand over.
  Socket socket;
  if (socket.fd() < 0) return false;
  if (!connect_within(socket, local_command_port(), std::chrono::steady_clock::now() + kForwardConnectTimeout)) {
    return false;
  }
  return write_command(socket, launch_command_for(args));
}

}  // namespace zarn::app
