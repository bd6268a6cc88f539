/*
 * Tests how control-plane addresses are built and read: the WebSocket URL made from the server URL
 * and key, trailing-slash trimming for HTTP, and splitting a ws or wss URL into host, port and
 * target. It also checks the heartbeat ping payload and how round-trip times are reported.
 */
#include <gtest/gtest.h>

#include <limits>

#include "agent/control_plane/connection.hpp"
#include "common/net/http_client.hpp"
#include "agent/control_plane/websocket_client.hpp"

namespace zarn::agent {
namespace {

TEST(ControlPlaneWebSocketUrl, SchemesAreSwappedAndTheKeyAppendedVerbatim) {
  struct Case {
    const char* server;
    const char* expected;
  };
  // The key is appended as is, so "k+/=" is not percent-encoded.
  for (const Case& c : {Case{"http://127.0.0.1:8080", "ws://127.0.0.1:8080/ws?token=k+/="},
                        Case{"https://cp.example.com", "wss://cp.example.com/ws?token=k+/="},
                        // no slash trimming: a trailing slash gives "//ws"
                        Case{"https://cp.example.com/", "wss://cp.example.com//ws?token=k+/="},
                        Case{"https://cp.example.com/base", "wss://cp.example.com/base/ws?token=k+/="}}) {
    EXPECT_EQ(control_plane_websocket_url(c.server, "k+/="), c.expected) << c.server;
  }
}

TEST(ControlPlaneHttpUrl, TrailingSlashesAreRemovedForGetEndpoints) {
  EXPECT_EQ(net::trim_trailing_slashes("https://cp.example.com///"), "https://cp.example.com");
  EXPECT_EQ(net::trim_trailing_slashes("https://cp.example.com"), "https://cp.example.com");
  // Every trailing slash is removed, so a lone "/" becomes the empty string.
  EXPECT_EQ(net::trim_trailing_slashes("/"), "");
}

TEST(WebSocketUrlParsing, SplitsHostPortAndTarget) {
  auto url = parse_websocket_url("wss://cp.example.com//ws?token=abc");
  ASSERT_TRUE(url.ok());
  EXPECT_TRUE(url->secure);
  EXPECT_EQ(url->host, "cp.example.com");
  EXPECT_EQ(url->port, "443");
  EXPECT_EQ(url->target, "//ws?token=abc");

  // The brackets around an IPv6 literal are stripped from host.
  url = parse_websocket_url("ws://[::1]:9000/ws?token=x");
  ASSERT_TRUE(url.ok());
  EXPECT_FALSE(url->secure);
  EXPECT_EQ(url->host, "::1");
  EXPECT_EQ(url->port, "9000");

  url = parse_websocket_url("ws://host");
  ASSERT_TRUE(url.ok());
  // A missing port defaults to 80 for ws (443 for wss), and a missing path to "/".
  EXPECT_EQ(url->port, "80");
  EXPECT_EQ(url->target, "/");
}

TEST(WebSocketUrlParsing, RejectsMalformedUrls) {
  // Rejected in order: wrong scheme, empty host, port 0, port above 65535, non-digit port, user
  // info, unclosed bracket, a space, and a port with no host.
  for (const char* bad : {"http://host/ws", "ws://", "ws://host:0/", "ws://host:99999/", "ws://host:12a/", "ws://user@host/",
                          "ws://[::1/", "ws://host/with space", "wss://:443/"}) {
    EXPECT_FALSE(parse_websocket_url(bad).ok()) << bad;
  }
}

TEST(Heartbeat, PingPayloadIsSixteenByteLittleEndianMicroseconds) {
  auto payload = heartbeat_ping_payload(std::chrono::microseconds(0x0102030405));
  // 0x0102030405 is written low byte first as 05 04 03 02 01, then eleven zero bytes fill out the
  // 16.
  std::array<std::uint8_t, 16> expected{0x05, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(payload, expected);
  // A negative time gives all sixteen bytes zero.
  EXPECT_EQ(heartbeat_ping_payload(std::chrono::microseconds(-5)), (std::array<std::uint8_t, 16>{}));
}

TEST(Heartbeat, RoundTripSaturatesAtTheThirtyTwoBitMaximum) {
  // Partial milliseconds are dropped, so 42.9 ms reports 42.
  EXPECT_EQ(heartbeat_rtt_ms(std::chrono::milliseconds(42) + std::chrono::microseconds(900)), 42U);
  // Two hundred years is about 6.3e12 ms, far above 2^32 - 1, so the result clamps to the maximum.
  EXPECT_EQ(heartbeat_rtt_ms(std::chrono::hours(24 * 365 * 200)), std::numeric_limits<std::uint32_t>::max());
}

}  // namespace
}  // namespace zarn::agent
