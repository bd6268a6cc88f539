/*
 * Opens a non-blocking IPv4 TCP connection and sends bytes over it, bounding each wait by a
 * steady-clock deadline. connect and send_all both rely on wait_ready, which polls the descriptor
 * until it is ready, the deadline passes or poll fails. The client owns its descriptor and closes
 * it on destruction; a move leaves the source holding -1.
 */
#include "common/loopback_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/try.hpp"

namespace zarn {
namespace {

Error os_error(int code) { return Error(std::strerror(code)); }

}  // namespace

Result<LoopbackClient> LoopbackClient::connect(const char* host, std::uint16_t port, Deadline deadline) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, host, &address.sin_addr) != 1) return fail("invalid IP address syntax");
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(os_error(errno));
  // Because the client owns the descriptor from here, every later failure return closes it.
  LoopbackClient client(fd);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return client;
  // EINPROGRESS means the non-blocking connect is still under way, and its completion shows as
  // writability.
  if (errno != EINPROGRESS) return fail(os_error(errno));
  ZARN_TRY(auto ready, client.wait_ready(POLLOUT, deadline));
  if (!ready) return fail("connection timed out");
  int error = 0;
  socklen_t length = sizeof error;
  // Writability alone does not mean success; SO_ERROR holds the outcome of the connect.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return fail(os_error(errno));
  if (error != 0) return fail(os_error(error));
  return client;
}

LoopbackClient::LoopbackClient(LoopbackClient&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LoopbackClient::~LoopbackClient() {
  if (fd_ >= 0) ::close(fd_);
}

Status LoopbackClient::send_all(std::string_view bytes, Deadline deadline) const {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      // A partial send drops only the bytes written and loops for the rest.
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(os_error(errno));
    ZARN_TRY(auto ready, wait_ready(POLLOUT, deadline));
    if (!ready) return fail("timed out sending");
  }
  return {};
}

Result<bool> LoopbackClient::wait_ready(short events, Deadline deadline) const {
  for (;;) {
    // Rounded up, so 0.4 ms remaining becomes a 1 ms poll rather than 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{fd_, events, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    // On EINTR or a poll timeout the loop recomputes the remaining time, and it returns false once
    // the deadline has passed.
    if (ready < 0 && errno != EINTR) return fail(os_error(errno));
  }
}

}  // namespace zarn
