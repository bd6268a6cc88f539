#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/result.hpp"

// Who owns the other end of a local TCP connection. Loopback is no security boundary: any local
// user can connect to our ports, and any local user can take a fixed port before we bind it.
// Both ends therefore ask the kernel who owns the socket across from them.
namespace zarn {

// One end of a TCP connection: an IPv4 or IPv6 address in network byte order (IPv4 in the
// first four bytes) and the port in host order.
struct TcpEndpoint {
  sa_family_t family = AF_INET;
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;

  static TcpEndpoint v4(std::uint32_t host_order_address, std::uint16_t port);
  static std::optional<TcpEndpoint> from_sockaddr(const sockaddr_storage& address);
  bool operator==(const TcpEndpoint&) const = default;
};

// One kernel socket as the socket tables report it.
struct TcpSocketEntry {
  uid_t uid = 0;
  // 0 for a socket no process holds: not yet accepted, closed (orphaned) or TIME_WAIT. The kernel
  // reports those as uid 0, which must never read as root.
  std::uint64_t inode = 0;
  bool listening = false;
  // For a listener, the connections waiting to be accepted (netlink only).
  std::uint32_t backlog = 0;
};

// The socket whose local end is `local` and whose remote end is `remote`, looked up exactly
// through the kernel's sock_diag netlink interface: one hash lookup, whatever the number of
// sockets on the machine. None when no such socket exists; an error when netlink cannot be used.
Result<std::optional<TcpSocketEntry>> netlink_tcp_socket(const TcpEndpoint& local, const TcpEndpoint& remote);

// The same from /proc/net/tcp (or tcp6) text: a scan of every socket on the machine, kept as the
// fallback for kernels without sock_diag. A listening socket matches a remote end of all zeros.
std::optional<TcpSocketEntry> find_tcp_socket(std::string_view proc_net_tcp, const TcpEndpoint& local,
                                              const TcpEndpoint& remote);

// What a lookup of the socket across a connection found.
struct PeerOwner {
  enum class Kind {
    Found,  // `uid` owns it
    Gone,   // the other end already closed: nobody to answer or to trust
    Unknown,
  };
  Kind kind = Kind::Unknown;
  uid_t uid = 0;
  // Whether the /proc scan stood in for netlink.
  bool from_proc = false;
};

// For a listener: the owner of the client socket connected to the accepted socket `fd`.
PeerOwner connected_client_owner(int fd);

// For a client: the owner of the listening end `fd` is connected to, before anything is sent.
// The accepted socket's owner when the server has taken the connection, else the listener's.
PeerOwner listening_server_owner(int fd);

// The server-end rule on a socket table (the /proc fallback's core, exposed for tests):
// the accepted socket when a process holds it, else the listener on `server`.
std::optional<uid_t> find_server_owner(std::string_view proc_net_tcp, const TcpEndpoint& server,
                                       const TcpEndpoint& client);

}  // namespace zarn

namespace zarn {

// For a client about to send something only our own program may read: succeeds when the
// listening end of the connected socket `fd` belongs to root or to this process's effective
// user. Otherwise an error that names the account holding the port (or that it is unknown).
Status check_listening_owner_trusted(int fd);

}  // namespace zarn
