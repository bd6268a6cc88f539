#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace zarn::service {

// One end of a loopback IPv4 TCP connection, in host byte order.
struct TcpEndpoint {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
};

// Finds the user owning the socket whose local end is `local` and whose remote end is `remote`
// in a /proc/net/tcp table. Sockets without an inode (closed, orphaned, TIME_WAIT) are skipped:
// the kernel reports them as uid 0, which would read as root.
std::optional<uid_t> find_tcp_socket_owner(std::string_view proc_net_tcp, TcpEndpoint local, TcpEndpoint remote);

// The owner of the client side of an accepted loopback connection: looks up the socket whose local
// end is the peer's and whose remote end is ours, in /proc/net/tcp. None when it cannot be found.
std::optional<uid_t> loopback_peer_uid(TcpEndpoint peer, TcpEndpoint ours);

// The control port is reachable by every local user. Root and the service's own user may send
// anything; other users get what the logged-in user's desktop application needs.
bool peer_may_send(std::string_view command_type, uid_t peer_uid, uid_t service_uid);

}  // namespace zarn::service
