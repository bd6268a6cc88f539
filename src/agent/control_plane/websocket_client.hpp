#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"

namespace zarn::agent {

struct WebSocketOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  // TLS and WebSocket handshakes, and the wait for the peer's answer to our close frame.
  std::chrono::milliseconds handshake_timeout{10'000};
  std::chrono::milliseconds write_timeout{10'000};
  // A peer that sends nothing for this long is pinged once, then dropped after the same again.
  std::chrono::milliseconds idle_timeout{60'000};
  std::size_t max_message_bytes = 4 * 1024 * 1024;
};

// "ws://" or "wss://" URL split into what the connection needs.
struct WebSocketUrl {
  bool secure = false;
  std::string host;  // without brackets for IPv6 literals
  std::string port;
  std::string target;  // path and query, at least "/"
};
Result<WebSocketUrl> parse_websocket_url(std::string_view url);

// What the reader task saw. Text and pings/pongs may repeat; Closed, Ended and Failed are last.
struct WebSocketText {
  std::string text;
};
struct WebSocketBinary {};
struct WebSocketPing {};
struct WebSocketPong {};
struct WebSocketClosed {};  // the peer sent a close frame
struct WebSocketEnded {};   // the stream ended without a close frame
struct WebSocketFailed {
  Error error;
};
using WebSocketEvent =
    std::variant<WebSocketText, WebSocketBinary, WebSocketPing, WebSocketPong, WebSocketClosed, WebSocketEnded, WebSocketFailed>;

// One client WebSocket over TCP or TLS (certificate and host name verified, SNI sent; trust from
// the system store, or SSL_CERT_FILE when set). A reader task started by `connect` always has a read pending
// and queues what it sees; the task that called `connect` is the only writer: it sends text,
// pings and the close frame. Every member must be called from the executor `connect` ran on,
// which must be a strand (or a single-threaded context). The reader task belongs to the client:
// its owner awaits `stop` before it drops the client.
class WebSocketClient {
 public:
  virtual ~WebSocketClient() = default;

  // The URL may carry a credential in its query; it is never logged nor put into errors.
  static boost::asio::awaitable<Result<std::unique_ptr<WebSocketClient>>> connect(std::string url, WebSocketOptions options);

  // The next thing the reader saw; after a terminal event, WebSocketEnded forever.
  virtual boost::asio::awaitable<WebSocketEvent> next_event() = 0;
  virtual boost::asio::awaitable<Status> send_text(std::string text) = 0;
  virtual boost::asio::awaitable<Status> send_ping(std::span<const std::uint8_t> payload) = 0;
  // Sends a close frame and waits (bounded) for the peer's; errors are irrelevant at this point.
  virtual boost::asio::awaitable<void> close() = 0;
  // Drops the connection and waits until the reader task has ended; next_event then only
  // reports WebSocketEnded. Awaited once, before the client is destroyed.
  virtual boost::asio::awaitable<void> stop() = 0;
};

}  // namespace zarn::agent
