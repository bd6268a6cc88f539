#include "service/control_access.hpp"

#include <gtest/gtest.h>

namespace zarn::service {
namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;

// Captured from a real table: a listener, the service's accepted socket, the client socket
// owned by uid 1000, a TIME_WAIT leftover (uid 0, inode 0) and an IPv4 entry on another address.
constexpr const char* kTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:A86E 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 40001 1 0 100 0 0 10 0\n"
    "   1: 0100007F:A86E 0100007F:D431 01 00000000:00000000 00:00000000 00000000     0        0 40002 1 0 20 4 30 10 -1\n"
    "   2: 0100007F:D431 0100007F:A86E 01 00000000:00000000 00:00000000 00000000  1000        0 40003 1 0 20 4 30 10 -1\n"
    "   3: 0100007F:D432 0100007F:A86E 06 00000000:00000000 03:00001770 00000000     0        0 0 3 0\n"
    "   4: 0200007F:D433 0100007F:A86E 01 00000000:00000000 00:00000000 00000000  1001        0 40004 1 0 20 4 30 10 -1\n";

TEST(ControlAccess, FindsTheClientSocketOwner) {
  const TcpEndpoint service{kLoopback, 43118};
  struct Case {
    TcpEndpoint peer;
    std::optional<uid_t> owner;
  };
  const Case cases[] = {
      {{kLoopback, 0xD431}, 1000},
      {{kLoopback, 0xD432}, std::nullopt},  // TIME_WAIT: reads as uid 0 but nobody owns it
      {{0x7F000002, 0xD433}, 1001},
      {{kLoopback, 0xD433}, std::nullopt},  // same port, other address
      {{kLoopback, 0xBEEF}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_tcp_socket_owner(kTable, c.peer, service), c.owner) << c.peer.port;
  }
  EXPECT_EQ(find_tcp_socket_owner(kTable, service, {kLoopback, 0xD431}), uid_t{0});
  EXPECT_EQ(find_tcp_socket_owner("", {kLoopback, 0xD431}, service), std::nullopt);
  EXPECT_EQ(find_tcp_socket_owner("header\n 0: garbage", {kLoopback, 0xD431}, service), std::nullopt);
}

TEST(ControlAccess, OtherUsersMayOnlyDoWhatTheDesktopApplicationDoes) {
  const uid_t service_uid = 0;
  for (const char* type : {"query-state", "set-pause", "request-reconnect"}) {
    EXPECT_TRUE(peer_may_send(type, 1000, service_uid)) << type;
  }
  for (const char* type : {"stop", "worker-sync", "report-state"}) {
    EXPECT_FALSE(peer_may_send(type, 1000, service_uid)) << type;
    EXPECT_TRUE(peer_may_send(type, 0, 1000)) << type;
    EXPECT_TRUE(peer_may_send(type, 1000, 1000)) << type;
  }
}

}  // namespace
}  // namespace zarn::service
