/*
 * Checks how the uid behind the far end of a TCP connection is found. The table tests feed
 * captured /proc/net/tcp text to find_tcp_socket, which matches one connection by both endpoints,
 * and to find_server_owner, which names who holds the listening side. In these tests a row with
 * inode 0 counts as held by nobody. The live test opens real loopback sockets through
 * LoopbackPair, which owns and closes the descriptors. It expects netlink_tcp_socket, the kernel
 * table and the PeerOwner helpers to agree on this process's own euid. The last two tests cover
 * the ConnectionAdmission caps and RefusalLog's rate-limited refusal counts.
 */
#include "common/tcp_socket_owner.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/loopback_admission.hpp"

namespace zarn {
namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;

TcpEndpoint loopback(std::uint16_t port) { return TcpEndpoint::v4(kLoopback, port); }

// Captured from a real table: a listener on 43118, the service's accepted socket, the client
// socket owned by uid 1000, a TIME_WAIT leftover (uid 0, inode 0), an entry on another address,
// and on 43117 a listener of uid 65534 with one connection it has not accepted yet (no inode,
// reported as root) and a wildcard listener of uid 65534 on 43119.
constexpr const char* kTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:A86E 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 40001 1 0 100 0 0 10 0\n"
    "   1: 0100007F:A86E 0100007F:D431 01 00000000:00000000 00:00000000 00000000     0        0 40002 1 0 20 4 30 10 -1\n"
    "   2: 0100007F:D431 0100007F:A86E 01 00000000:00000000 00:00000000 00000000  1000        0 40003 1 0 20 4 30 10 -1\n"
    "   3: 0100007F:D432 0100007F:A86E 06 00000000:00000000 03:00001770 00000000     0        0 0 3 0\n"
    "   4: 0200007F:D433 0100007F:A86E 01 00000000:00000000 00:00000000 00000000  1001        0 40004 1 0 20 4 30 10 -1\n"
    "   5: 0100007F:A86D 00000000:0000 0A 00000000:00000000 00:00000000 00000000 65534        0 40005 1 0 100 0 0 10 0\n"
    "   6: 0100007F:A86D 0100007F:D440 01 00000000:00000000 00:00000000 00000000     0        0 0 1 0 20 4 30 10 -1\n"
    "   7: 0100007F:D440 0100007F:A86D 01 00000000:00000000 00:00000000 00000000  1000        0 40006 1 0 20 4 30 10 -1\n"
    "   8: 00000000:A86F 00000000:0000 0A 00000000:00000000 00:00000000 00000000 65534        0 40007 1 0 100 0 0 10 0\n";

// One IPv6 connection: the server end on the port the test calls 43118, owned by uid 0, and the
// client end on 0xD450, owned by uid 1002.
constexpr const char* kTable6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:A86E 00000000000000000000000001000000:D450 01 00000000:00000000 "
    "00:00000000 00000000   0        0 50001 1 0 20 4 30 10 -1\n"
    "   1: 00000000000000000000000001000000:D450 00000000000000000000000001000000:A86E 01 00000000:00000000 "
    "00:00000000 00000000  1002        0 50002 1 0 20 4 30 10 -1\n";

// Only the last of the sixteen address bytes is set, which gives ::1 when the rest of a default
// TcpEndpoint is zero.
TcpEndpoint ipv6_loopback(std::uint16_t port) {
  TcpEndpoint endpoint;
  endpoint.family = AF_INET6;
  endpoint.address[15] = 1;
  endpoint.port = port;
  return endpoint;
}

TEST(TcpSocketTable, FindsTheClientSocketOwner) {
  const TcpEndpoint service = loopback(43118);
  struct Case {
    TcpEndpoint peer;
    std::optional<uid_t> owner;
  };
  const Case cases[] = {
      {loopback(0xD431), 1000},
      {loopback(0xD432), std::nullopt},  // TIME_WAIT: reads as uid 0 but nobody holds it
      {TcpEndpoint::v4(0x7F000002, 0xD433), 1001},
      {loopback(0xD433), std::nullopt},  // same port, other address
      {loopback(0xBEEF), std::nullopt},
  };
  for (const auto& c : cases) {
    auto entry = find_tcp_socket(kTable, c.peer, service);
    std::optional<uid_t> owner;
    // A TIME_WAIT row keeps uid 0 with inode 0, so an entry counts as owned only when it has an
    // inode; without this check port 0xD432 would read as root.
    if (entry && entry->inode != 0) owner = entry->uid;
    EXPECT_EQ(owner, c.owner) << c.peer.port;
  }
  // The IPv6 table matches only IPv6 endpoints; the same ports given as IPv4 loopback find
  // nothing.
  auto ipv6 = find_tcp_socket(kTable6, ipv6_loopback(0xD450), ipv6_loopback(43118));
  ASSERT_TRUE(ipv6);
  EXPECT_EQ(ipv6->uid, 1002U);
  EXPECT_FALSE(find_tcp_socket(kTable6, loopback(0xD450), loopback(43118)));
  // Empty text and rows that do not parse give no entry rather than an error.
  EXPECT_FALSE(find_tcp_socket("", loopback(0xD431), service));
  EXPECT_FALSE(find_tcp_socket("header\n 0: garbage", loopback(0xD431), service));
}

TEST(TcpSocketTable, FindsWhoHoldsTheListeningEnd) {
  struct Case {
    const char* what;
    TcpEndpoint server;
    TcpEndpoint client;
    std::optional<uid_t> owner;
  };
  // Case one's listener and accepted rows are both uid 0. Case three has no row for its client, so
  // only the wildcard listener on 43119 can answer. Case four has neither a connection nor a
  // listener.
  const Case cases[] = {
      {"accepted by root", loopback(43118), loopback(0xD431), 0},
      // Not yet accepted: the connection's socket reads as root, but uid 65534 will take it.
      {"waiting in another user's backlog", loopback(43117), loopback(0xD440), 65534},
      {"another user's wildcard listener", loopback(43119), loopback(0xD441), 65534},
      {"nobody listening", loopback(43120), loopback(0xD442), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_server_owner(kTable, c.server, c.client), c.owner) << c.what;
}

// Streams the whole file rather than trusting its size, since /proc files report a size of 0. A
// file that cannot be opened gives an empty string, which find_tcp_socket turns into no match.
std::string read_file(const char* path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A listener and one connection to it over real loopback sockets, descriptors owned here.
struct LoopbackPair {
  // The address starts zeroed, so the bind asks for port 0 and the kernel picks a free one, which
  // getsockname reads back. Any failed step returns early and leaves accepted at -1, which the
  // test asserts against. connect completes through the listener's backlog before accept4 takes
  // the connection.
  LoopbackPair() {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname needs the buffer size on entry and writes the actual size back.
    socklen_t size = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    // sin_port is in network byte order.
    port = ntohs(address.sin_port);
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }
  // Closes only descriptors still set, so a test that closes one itself must reset the field to
  // -1.
  ~LoopbackPair() {
    for (int fd : {listener, client, accepted}) {
      if (fd >= 0) ::close(fd);
    }
  }
  int listener = -1;
  int client = -1;
  int accepted = -1;
  std::uint16_t port = 0;
};

TEST(TcpSocketOwner, NetlinkAndTheTableAgreeOnALiveConnection) {
  LoopbackPair pair;
  ASSERT_GE(pair.accepted, 0);
  sockaddr_in client_address{};
  socklen_t size = sizeof client_address;
  ASSERT_EQ(::getsockname(pair.client, reinterpret_cast<sockaddr*>(&client_address), &size), 0);
  const TcpEndpoint client = loopback(ntohs(client_address.sin_port));
  const TcpEndpoint server = loopback(pair.port);

  // The outer result reports a failed query and the inner optional whether a matching socket
  // exists; the test needs both to hold.
  auto exact = netlink_tcp_socket(client, server);
  ASSERT_TRUE(exact) << exact.error().render();
  ASSERT_TRUE(*exact);
  auto scanned = find_tcp_socket(read_file("/proc/net/tcp"), client, server);
  ASSERT_TRUE(scanned);
  EXPECT_EQ((*exact)->uid, ::geteuid());
  // The netlink answer and the /proc/net/tcp scan must name the same socket inode.
  EXPECT_EQ((*exact)->inode, scanned->inode);
  EXPECT_FALSE((*exact)->listening);
  // An empty remote endpoint asks for the listening socket on the server port instead of a
  // connection.
  auto listener = netlink_tcp_socket(server, TcpEndpoint{});
  ASSERT_TRUE(listener && *listener);
  EXPECT_TRUE((*listener)->listening);

  // Asked from the accepted descriptor, the owner is the client's user, found without falling back
  // to /proc. Asked from the client, it is the user holding the listener.
  const PeerOwner peer = connected_client_owner(pair.accepted);
  EXPECT_EQ(peer.kind, PeerOwner::Kind::Found);
  EXPECT_EQ(peer.uid, ::geteuid());
  EXPECT_FALSE(peer.from_proc);
  const PeerOwner holder = listening_server_owner(pair.client);
  EXPECT_EQ(holder.kind, PeerOwner::Kind::Found);
  EXPECT_EQ(holder.uid, ::geteuid());
  EXPECT_TRUE(check_listening_owner_trusted(pair.client));

  // A client that closed leaves nobody behind its end, although its socket may linger.
  ::close(pair.client);
  // Resetting the field keeps the destructor from closing the number again, after it may have been
  // reused.
  pair.client = -1;
  EXPECT_EQ(connected_client_owner(pair.accepted).kind, PeerOwner::Kind::Gone);
}

TEST(ConnectionAdmission, CapsTheTotalTheUnprivilegedAndEachAccount) {
  // The caps are total 4, unprivileged 3 and per account 2, as the trace shows. Uid 1000 gets two
  // slots and is refused a third; uid 1001 brings the unprivileged count to 3, so uid 1002 is
  // refused. Root fills the fourth and last slot, and a second root slot exceeds the total.
  auto admission = std::make_shared<ConnectionAdmission>(AdmissionCaps{4, 3, 2});
  std::vector<AdmissionSlot> held;
  // A slot that fails to open or is refused goes out of scope here; only admitted slots are kept
  // in held, so their places stay taken.
  auto take = [&](uid_t uid, bool privileged) {
    auto slot = AdmissionSlot::open(admission);
    if (!slot || !slot.admit(uid, privileged)) return false;
    held.push_back(std::move(slot));
    return true;
  };
  EXPECT_TRUE(take(1000, false));
  EXPECT_TRUE(take(1000, false));
  EXPECT_FALSE(take(1000, false));  // its own share
  EXPECT_TRUE(take(1001, false));
  EXPECT_FALSE(take(1002, false));  // the unprivileged share
  EXPECT_TRUE(take(0, true));       // root still gets in
  EXPECT_FALSE(take(0, true));      // the total
  EXPECT_EQ(admission->open_count(), 4U);
  // Destroying the slots gives every place back, so uid 1000 again gets its two.
  held.clear();
  EXPECT_EQ(admission->open_count(), 0U);
  EXPECT_TRUE(take(1000, false));
  EXPECT_TRUE(take(1000, false));
}

TEST(RefusalLog, OneLinePerIntervalCountingWhatWasLeftOut) {
  RefusalLog log(std::chrono::seconds(10));
  // Starts an hour after the zero time_point and drives time by hand instead of reading the clock.
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // The first refusal is logged with nothing left out. The next 500, all inside the 10 second
  // interval, are only counted, and that count is reported at the 10 second mark. Then a new
  // interval starts, so 11 seconds is quiet again.
  EXPECT_EQ(log.refuse(start), 0U);
  for (int i = 0; i < 500; ++i) EXPECT_FALSE(log.refuse(start + std::chrono::milliseconds(i)));
  EXPECT_EQ(log.refuse(start + std::chrono::seconds(10)), 500U);
  EXPECT_FALSE(log.refuse(start + std::chrono::seconds(11)));
}

}  // namespace
}  // namespace zarn
