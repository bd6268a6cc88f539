/*
 * Finds which user owns the TCP socket at the far end of a local connection. Each public lookup
 * first reads both ends of the connected descriptor with getsockname and getpeername. It then asks
 * the kernel, through a sock_diag netlink request, for the socket whose local end is our peer and
 * whose remote end is us. Only when that exchange errors does it read /proc/net/tcp or tcp6 and
 * scan every line. Results go through owner_of or the server rule, so a socket no process holds
 * (inode 0) becomes Gone and never reads as uid 0.
 */
#include "common/tcp_socket_owner.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zarn {
namespace {

// /proc prints this state as hex 0A in its st column, which find_tcp_socket parses in base 16
// before comparing.
constexpr unsigned kTcpListenState = 10;  // TCP_LISTEN, as both tables report it

// Any family other than AF_INET6 counts as 4 bytes, so IPv4 comparisons ignore the unused tail of
// the 16-byte array.
std::size_t address_size(sa_family_t family) { return family == AF_INET6 ? 16 : 4; }

// Compares only as many bytes as a's family uses; b must point to at least that many.
bool same_address(const TcpEndpoint& a, const std::uint8_t* b) {
  return std::memcmp(a.address.data(), b, address_size(a.family)) == 0;
}

bool is_wildcard(const TcpEndpoint& endpoint) {
  for (std::size_t i = 0; i < address_size(endpoint.family); ++i) {
    if (endpoint.address[i] != 0) return false;
  }
  return true;
}

// Zero address and port 0, which is the remote end a listening socket reports; both lookups pass
// it to find a listener.
TcpEndpoint zero_endpoint(sa_family_t family) {
  TcpEndpoint endpoint;
  endpoint.family = family;
  return endpoint;
}

// Owns one descriptor and closes it on destruction or reset; -1 means none. swap lets a freshly
// opened descriptor be adopted only after it succeeded.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void swap(Descriptor& other) { std::swap(fd_, other.fd_); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Callers pass errno, or the negated error from a netlink reply, as code.
Error os_error(const char* step, int code) { return Error(std::string(step) + ": " + std::strerror(code)); }

// --- /proc/net/tcp ---------------------------------------------------------------------------

std::vector<std::string_view> split_fields(std::string_view line) {
  // Runs of spaces and tabs separate fields and produce no empty ones, so the padding before "0:"
  // at the start of a /proc line does not shift the column indexes.
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// Succeeds only when the whole text is consumed: "1F90" in base 16 gives 8080, while "1F90x", an
// empty string or a value overflowing Int all fail.
template <class Int>
bool parse_number(std::string_view text, int base, Int& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// The kernel prints each 32-bit word of the address as the raw network-order word in native hex,
// and the port in host order: copying each parsed word's bytes back gives network order.
bool parse_endpoint(std::string_view text, TcpEndpoint& out) {
  const auto colon = text.find(':');
  // Eight hex digits before the colon is an IPv4 address, thirty-two is IPv6; anything else
  // rejects the field.
  if (colon != 8 && colon != 32) return false;
  out.family = colon == 8 ? AF_INET : AF_INET6;
  out.address = {};
  // On a little-endian host, loopback prints as "0100007F"; it parses to 0x0100007F, whose bytes
  // in memory are 7F 00 00 01, the network order of 127.0.0.1.
  for (std::size_t word = 0; word < colon / 8; ++word) {
    std::uint32_t raw = 0;
    if (!parse_number(text.substr(word * 8, 8), 16, raw)) return false;
    std::memcpy(out.address.data() + word * 4, &raw, 4);
  }
  // The port follows the colon in hex and host order, e.g. "1F90" is 8080.
  return parse_number(text.substr(colon + 1), 16, out.port);
}

// --- netlink ----------------------------------------------------------------------------------

struct DiagRequest {
  // Header and body sit back to back, so one sendto of the whole struct sends a complete netlink
  // message.
  nlmsghdr header;
  inet_diag_req_v2 body;
};

bool all_zero(const std::uint8_t* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// The family, both ports and the remote address must match exactly. The local address must match
// too, unless the reply is a listener bound to an all-zero address.
bool reply_matches(const inet_diag_msg& message, const TcpEndpoint& local, const TcpEndpoint& remote) {
  if (message.idiag_family != local.family) return false;
  if (ntohs(message.id.idiag_sport) != local.port || ntohs(message.id.idiag_dport) != remote.port) return false;
  const auto* src = reinterpret_cast<const std::uint8_t*>(message.id.idiag_src);
  const auto* dst = reinterpret_cast<const std::uint8_t*>(message.id.idiag_dst);
  if (!same_address(remote, dst)) return false;
  if (same_address(local, src)) return true;
  // A listener bound to the wildcard address also serves the loopback address asked for.
  return message.idiag_state == kTcpListenState && all_zero(src, address_size(local.family));
}

// One request and its reply on the netlink socket `netlink`.
Result<std::optional<TcpSocketEntry>> exchange(int netlink, const TcpEndpoint& local, const TcpEndpoint& remote) {
  // Zero-initialised, so the address bytes beyond an IPv4 address and every unset field are zero.
  DiagRequest request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;  // no NLM_F_DUMP: one exact lookup
  request.header.nlmsg_seq = 1;
  request.body.sdiag_family = static_cast<std::uint8_t>(local.family);
  request.body.sdiag_protocol = IPPROTO_TCP;
  // Every state bit is set, so the lookup finds the socket whether it is listening, established or
  // closing.
  request.body.idiag_states = ~0U;
  request.body.id.idiag_sport = htons(local.port);
  request.body.id.idiag_dport = htons(remote.port);
  std::memcpy(request.body.id.idiag_src, local.address.data(), address_size(local.family));
  std::memcpy(request.body.id.idiag_dst, remote.address.data(), address_size(remote.family));
  // No cookie, so the kernel identifies the socket by addresses and ports alone.
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  // A zero nl_pid addresses the kernel.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  for (;;) {
    if (::sendto(netlink, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) >= 0) {
      break;
    }
    // Only an interrupted call is retried; any other error fails the exchange, and the caller then
    // discards the socket.
    if (errno != EINTR) return fail(os_error("sock_diag request", errno));
  }

  // Aligned for nlmsghdr, so the header and payload casts below read aligned memory.
  alignas(nlmsghdr) char buffer[8192];
  for (;;) {
    const ssize_t got = ::recv(netlink, buffer, sizeof buffer, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(os_error("sock_diag reply", errno));
    }
    const auto size = static_cast<std::size_t>(got);
    std::size_t offset = 0;
    while (offset + sizeof(nlmsghdr) <= size) {
      const auto* header = reinterpret_cast<const nlmsghdr*>(buffer + offset);
      // A length too short to hold a header, or one running past the bytes received, stops the
      // walk of this datagram.
      if (header->nlmsg_len < sizeof(nlmsghdr) || offset + header->nlmsg_len > size) break;
      // Advanced before the type checks, so each continue moves on to the next message.
      offset += NLMSG_ALIGN(header->nlmsg_len);
      if (header->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        // Error code 0 is an acknowledgement, not a failure.
        if (error->error == 0) continue;
        // ENOENT means no socket has these ends: an empty result, not an error.
        if (error->error == -ENOENT) return std::optional<TcpSocketEntry>();
        return fail(os_error("sock_diag lookup", -error->error));
      }
      if (header->nlmsg_type == NLMSG_DONE) return std::optional<TcpSocketEntry>();
      // Other message types and payloads too short for inet_diag_msg are skipped.
      if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        continue;
      }
      const auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      // The lookup falls back to a listener on the local end when no connection matches; that
      // is not the socket asked for unless a listener was asked for.
      if (!reply_matches(*message, local, remote)) return std::optional<TcpSocketEntry>();
      // backlog is taken from idiag_rqueue only for a listener; any other socket reports 0.
      return std::optional<TcpSocketEntry>(
          TcpSocketEntry{message->idiag_uid, message->idiag_inode, message->idiag_state == kTcpListenState,
                         message->idiag_state == kTcpListenState ? message->idiag_rqueue : 0});
    }
    // An empty datagram fails. Otherwise a datagram without a final answer leads to another recv,
    // which SO_RCVTIMEO bounds.
    if (got == 0) return fail("sock_diag reply: empty");
  }
}

}  // namespace

// For example, 0x7F000001 is stored as bytes 7F 00 00 01. The family keeps its AF_INET default.
TcpEndpoint TcpEndpoint::v4(std::uint32_t host_order_address, std::uint16_t port) {
  TcpEndpoint endpoint;
  const std::uint32_t network = htonl(host_order_address);
  std::memcpy(endpoint.address.data(), &network, 4);
  endpoint.port = port;
  return endpoint;
}

// Both ports come out in host order; any family other than AF_INET or AF_INET6 gives nullopt.
std::optional<TcpEndpoint> TcpEndpoint::from_sockaddr(const sockaddr_storage& address) {
  TcpEndpoint endpoint;
  endpoint.family = address.ss_family;
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    std::memcpy(endpoint.address.data(), &v4.sin_addr, 4);
    endpoint.port = ntohs(v4.sin_port);
    return endpoint;
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    std::memcpy(endpoint.address.data(), &v6.sin6_addr, 16);
    endpoint.port = ntohs(v6.sin6_port);
    return endpoint;
  }
  return std::nullopt;
}

Result<std::optional<TcpSocketEntry>> netlink_tcp_socket(const TcpEndpoint& local, const TcpEndpoint& remote) {
  // One socket per thread, kept: opening and closing a netlink socket costs more than the lookup.
  thread_local Descriptor netlink(-1);
  // Opened lazily on a thread's first lookup, and again after a failed exchange has reset it.
  if (netlink.get() < 0) {
    Descriptor opened(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (opened.get() < 0) return fail(os_error("sock_diag socket", errno));
    // The kernel answers at once; the limit only guards against a reply that never comes.
    const timeval limit{1, 0};
    ::setsockopt(opened.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // The thread-local takes the new descriptor, and the -1 it held goes to opened, whose
    // destructor closes nothing.
    netlink.swap(opened);
  }
  auto result = exchange(netlink.get(), local, remote);
  // A socket left in an unknown state (a lost or late reply) is not reused.
  if (!result) netlink.reset();
  return result;
}


// Returns the first line whose ends match; lines that are too short or fail to parse are skipped
// rather than failing the scan.
std::optional<TcpSocketEntry> find_tcp_socket(std::string_view table, const TcpEndpoint& local,
                                              const TcpEndpoint& remote) {
  // Columns: sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
  constexpr std::size_t kState = 3;
  constexpr std::size_t kUid = 7;
  constexpr std::size_t kInode = 9;
  std::size_t pos = table.find('\n');  // the header line
  if (pos == std::string_view::npos) return std::nullopt;
  ++pos;
  // A final line without a newline ends at the table's size, and pos then moves past the end.
  while (pos < table.size()) {
    auto end = table.find('\n', pos);
    if (end == std::string_view::npos) end = table.size();
    const auto fields = split_fields(table.substr(pos, end - pos));
    pos = end + 1;
    // A usable line needs fields up to the inode column, at index 9.
    if (fields.size() <= kInode) continue;
    TcpEndpoint entry_local;
    TcpEndpoint entry_remote;
    if (!parse_endpoint(fields[1], entry_local) || !parse_endpoint(fields[2], entry_remote)) continue;
    // The remote end must equal exactly, family included: a listener lookup passes zero_endpoint,
    // which matches rem_address 00000000:0000.
    if (entry_local.family != local.family || entry_remote != remote || entry_local.port != local.port) continue;
    unsigned state = 0;
    TcpSocketEntry entry;
    if (!parse_number(fields[kState], 16, state) || !parse_number(fields[kUid], 10, entry.uid) ||
        !parse_number(fields[kInode], 10, entry.inode)) {
      continue;
    }
    entry.listening = state == kTcpListenState;
    // The local address must match, unless the entry is a listener bound to the wildcard address.
    if (entry_local.address != local.address && !(entry.listening && is_wildcard(entry_local))) continue;
    return entry;
  }
  return std::nullopt;
}

// Prefers the accepted socket from server to client, but only while a process holds it (inode not
// 0) and it is not listening. Failing that, it takes the listener on the server's port.
std::optional<uid_t> find_server_owner(std::string_view table, const TcpEndpoint& server, const TcpEndpoint& client) {
  if (auto accepted = find_tcp_socket(table, server, client); accepted && accepted->inode != 0 && !accepted->listening) {
    return accepted->uid;
  }
  if (auto listener = find_tcp_socket(table, server, zero_endpoint(server.family)); listener && listener->listening) {
    return listener->uid;
  }
  return std::nullopt;
}

namespace {

struct Ends {
  TcpEndpoint local;
  TcpEndpoint remote;
};

// Our end and the other end of the connected socket `fd`; none once it is no longer connected.
std::optional<Ends> connection_ends(int fd) {
  sockaddr_storage local{};
  sockaddr_storage remote{};
  socklen_t local_size = sizeof local;
  socklen_t remote_size = sizeof remote;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) return std::nullopt;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_size) != 0) return std::nullopt;
  auto ours = TcpEndpoint::from_sockaddr(local);
  auto theirs = TcpEndpoint::from_sockaddr(remote);
  // Both ends must be IPv4, or both IPv6.
  if (!ours || !theirs || ours->family != theirs->family) return std::nullopt;
  return Ends{*ours, *theirs};
}

// Reads the whole table into one string; nullopt when the file cannot be opened.
std::optional<std::string> read_proc_table(sa_family_t family) {
  std::ifstream file(family == AF_INET6 ? "/proc/net/tcp6" : "/proc/net/tcp");
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return std::move(text).str();
}

PeerOwner owner_of(const std::optional<TcpSocketEntry>& entry, bool from_proc) {
  // A client socket no process holds any more has nobody behind it.
  if (!entry || entry->inode == 0 || entry->listening) return PeerOwner{PeerOwner::Kind::Gone, 0, from_proc};
  // Only a held socket that is not listening yields its uid.
  return PeerOwner{PeerOwner::Kind::Found, entry->uid, from_proc};
}

}  // namespace

PeerOwner connected_client_owner(int fd) {
  const auto ends = connection_ends(fd);
  if (!ends) return PeerOwner{PeerOwner::Kind::Gone};
  // The ends are swapped, since the client's socket has our remote end as its local end.
  auto exact = netlink_tcp_socket(ends->remote, ends->local);
  // Once netlink answers, even with no socket, its answer stands and /proc is not read.
  if (exact) return owner_of(*exact, false);
  const auto table = read_proc_table(ends->local.family);
  if (!table) return PeerOwner{PeerOwner::Kind::Unknown, 0, true};
  return owner_of(find_tcp_socket(*table, ends->remote, ends->local), true);
}

PeerOwner listening_server_owner(int fd) {
  const auto ends = connection_ends(fd);
  if (!ends) return PeerOwner{PeerOwner::Kind::Gone};
  const TcpEndpoint& server = ends->remote;
  // Looks up the server's socket for this connection: local end server, remote end us.
  auto accepted = netlink_tcp_socket(server, ends->local);
  if (accepted) {
    // Until the server accepts, the connection's socket has no owner of its own (some kernels
    // report it as root): the listener that will hand it out decides.
    if (*accepted && (*accepted)->inode != 0 && !(*accepted)->listening) {
      return PeerOwner{PeerOwner::Kind::Found, (*accepted)->uid, false};
    }
    // A zero remote end asks for the listener on the server's port.
    auto listener = netlink_tcp_socket(server, zero_endpoint(server.family));
    if (listener && *listener && (*listener)->listening) return PeerOwner{PeerOwner::Kind::Found, (*listener)->uid, false};
    // Netlink answered and found no listener: Gone. If this second lookup errors instead, the
    // /proc scan below decides.
    if (listener) return PeerOwner{PeerOwner::Kind::Gone};
  }
  const auto table = read_proc_table(server.family);
  if (!table) return PeerOwner{PeerOwner::Kind::Unknown, 0, true};
  if (auto uid = find_server_owner(*table, server, ends->local)) return PeerOwner{PeerOwner::Kind::Found, *uid, true};
  return PeerOwner{PeerOwner::Kind::Gone, 0, true};
}

}  // namespace zarn

namespace zarn {

// Passes when the owner is uid 0 or equals geteuid(). Gone and Unknown each return their own
// failure before any uid is compared, so the 0 uid of an unresolved lookup never passes.
Status check_listening_owner_trusted(int fd) {
  const PeerOwner owner = listening_server_owner(fd);
  if (owner.kind == PeerOwner::Kind::Gone) return fail("the listening end closed the connection");
  if (owner.kind == PeerOwner::Kind::Unknown) return fail("the owner of the listening port could not be determined");
  const uid_t self = ::geteuid();
  if (owner.uid == 0 || owner.uid == self) return {};
  return fail("the port is held by uid " + std::to_string(owner.uid) + ", not by root or this user (uid " +
              std::to_string(self) + ")");
}

}  // namespace zarn
