/*
 * Opens a client WebSocket over plain TCP or TLS and exposes it as a handle fed by one reader
 * task. connect parses the URL and picks connect_plain or connect_tls. These resolve the host,
 * connect the socket and, for wss, run the TLS handshake with SNI and host-name checking;
 * open_websocket then does the WebSocket handshake. Connection holds the Beast stream and a
 * 64-entry event channel. Its read loop turns each read into a WebSocketEvent, which next_event
 * hands out. OwnedConnection keeps the reader in a TaskScope and shuts the socket on stop or
 * destruction. Writes, pings, resolution and close each race a timer.
 */
#include "agent/control_plane/websocket_client.hpp"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "common/task_scope.hpp"
#include "common/try.hpp"

namespace zarn::agent {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using boost::system::error_code;
using asio::awaitable;
using asio::use_awaitable;
using namespace asio::experimental::awaitable_operators;

// as_tuple returns errors as values instead of throwing, so each await below inspects its
// error_code itself.
constexpr auto kTuple = asio::as_tuple(use_awaitable);
using EventChannel = asio::experimental::concurrent_channel<void(error_code, WebSocketEvent)>;

Error describe(const error_code& ec) { return Error(ec.message()); }

// EOF, a TLS stream cut without close_notify, and HTTP end-of-stream all mean the peer went away
// without a close frame.
bool is_end_of_stream(const error_code& ec) {
  return ec == asio::error::eof || ec == ssl::error::stream_truncated || ec == beast::http::error::end_of_stream;
}

// Permits only TLS 1.2 and newer, since SSLv2, SSLv3, 1.0 and 1.1 are disabled. With verify_peer,
// a certificate the loaded store does not trust fails the handshake.
Result<std::shared_ptr<ssl::context>> make_tls_context() {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  error_code ec;
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  // Honours SSL_CERT_FILE / SSL_CERT_DIR, OpenSSL's standard overrides of the system store.
  context->set_default_verify_paths(ec);
  if (ec) return fail(describe(ec).context("Failed to load the system CA store"));
  context->set_verify_mode(ssl::verify_peer);
  return context;
}

// Shared ownership: read_loop holds a strong pointer for as long as the reader runs, while the
// control callback holds only a weak one.
template <class Stream>
class Connection final : public std::enable_shared_from_this<Connection<Stream>> {
 public:
  // The remaining arguments construct the stream: the executor for plain TCP, or the executor and
  // TLS context for TLS. The channel buffers up to 64 events.
  template <class... StreamArgs>
  Connection(asio::any_io_executor executor, const WebSocketOptions& options, StreamArgs&&... args)
      : ws_(std::forward<StreamArgs>(args)...), events_(executor, 64), options_(options) {}

  websocket::stream<Stream>& ws() { return ws_; }
  // Keeps what the stream borrows (the TLS context) alive as long as the stream.
  void keep_alive(std::shared_ptr<void> resource) { keep_alive_ = std::move(resource); }

  // Wires the callbacks; called once, after the handshake, before the reader starts.
  void start() {
    // The callback is stored inside ws_, which this object owns; a strong pointer there would keep
    // the connection alive through itself.
    std::weak_ptr<Connection> weak = this->shared_from_this();
    ws_.control_callback([weak](websocket::frame_type kind, beast::string_view) {
      auto self = weak.lock();
      if (!self) return;
      // A full queue only loses a heartbeat sample; the reader must never block here.
      if (kind == websocket::frame_type::pong) self->events_.try_send(error_code{}, WebSocketEvent(WebSocketPong{}));
      if (kind == websocket::frame_type::ping) self->events_.try_send(error_code{}, WebSocketEvent(WebSocketPing{}));
    });
  }

  // The reader: always has a read pending and queues what it sees, until the stream ends.
  awaitable<void> read_events() { return read_loop(this->shared_from_this()); }

  // Drops the transport; the pending read fails and the reader task ends.
  void shutdown() {
    // Closing the channel makes a reader waiting in async_send and any waiting next_event fail at
    // once; closing the socket makes the pending read fail.
    events_.close();
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  awaitable<WebSocketEvent> next_event() {
    // Once a terminal event has been handed out, the channel is no longer consulted.
    if (finished_) co_return WebSocketEnded{};
    auto [ec, event] = co_await events_.async_receive(kTuple);
    // A receive error, from a closed channel or from cancellation, is reported as the stream's
    // end.
    if (ec) {
      finished_ = true;
      co_return WebSocketEnded{};
    }
    if (std::holds_alternative<WebSocketClosed>(event) || std::holds_alternative<WebSocketEnded>(event) ||
        std::holds_alternative<WebSocketFailed>(event))
      finished_ = true;
    co_return std::move(event);
  }

  awaitable<Status> send_text(std::string text) {
    ws_.text(true);
    asio::steady_timer timer(co_await asio::this_coro::executor, options_.write_timeout);
    // The || operator completes with whichever finishes first and cancels the other. Index 1 means
    // the timer won, and index 0 holds the write's own result.
    auto write_or_timeout = ws_.async_write(asio::buffer(text), kTuple) || timer.async_wait(kTuple);
    auto outcome = co_await std::move(write_or_timeout);
    if (outcome.index() == 1) co_return fail("timed out writing to the WebSocket");
    auto [ec, n] = std::get<0>(outcome);
    (void)n;
    if (ec) co_return fail(describe(ec));
    co_return Status{};
  }

  awaitable<Status> send_ping(std::span<const std::uint8_t> payload) {
    // ping_data has fixed capacity (a control frame carries at most 125 bytes), so longer payloads
    // are truncated rather than rejected.
    websocket::ping_data data;
    for (std::uint8_t byte : payload.first(std::min(payload.size(), data.max_size())))
      data.push_back(static_cast<char>(byte));
    asio::steady_timer timer(co_await asio::this_coro::executor, options_.write_timeout);
    auto ping_or_timeout = ws_.async_ping(data, kTuple) || timer.async_wait(kTuple);
    auto outcome = co_await std::move(ping_or_timeout);
    if (outcome.index() == 1) co_return fail("timed out writing to the WebSocket");
    auto [ec] = std::get<0>(outcome);
    if (ec) co_return fail(describe(ec));
    co_return Status{};
  }

  awaitable<void> close() {
    // The close handshake waits at most handshake_timeout, and its outcome, timeout or error, is
    // discarded.
    if (!ws_.is_open()) co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor, options_.handshake_timeout);
    auto close_or_timeout = ws_.async_close(websocket::close_code::normal, kTuple) || timer.async_wait(kTuple);
    co_await std::move(close_or_timeout);
  }

 private:
  static awaitable<void> read_loop(std::shared_ptr<Connection> self) {
    beast::flat_buffer buffer;
    for (;;) {
      // Each read yields exactly one event. An error yields a terminal event that ends the loop
      // once it is queued. Binary payloads are reported without their content.
      auto [ec, n] = co_await self->ws_.async_read(buffer, kTuple);
      (void)n;
      WebSocketEvent event;
      bool last = true;
      // websocket::error::closed means the peer's close frame was received.
      if (ec == websocket::error::closed) {
        event = WebSocketClosed{};
      } else if (is_end_of_stream(ec)) {
        event = WebSocketEnded{};
      } else if (ec) {
        event = WebSocketFailed{describe(ec)};
      } else {
        last = false;
        if (self->ws_.got_text()) {
          event = WebSocketText{beast::buffers_to_string(buffer.data())};
        } else {
          event = WebSocketBinary{};
        }
        // Emptying the buffer makes the next message start from nothing; without this, texts would
        // accumulate.
        buffer.consume(buffer.size());
      }
      // Unlike the control callback, this waits for room, so text messages are never dropped;
      // while the channel is full no further read is issued.
      auto [send_ec] = co_await self->events_.async_send(error_code{}, std::move(event), kTuple);
      if (send_ec || last) co_return;
    }
  }

  websocket::stream<Stream> ws_;
  EventChannel events_;
  WebSocketOptions options_;
  bool finished_ = false;
  std::shared_ptr<void> keep_alive_;
};

// The owner's handle, which owns the reader task: `stop` ends it and waits for it. Dropping the
// handle drops the connection.
template <class Stream>
class OwnedConnection final : public WebSocketClient {
 public:
  // The reader is spawned at construction, on the stream's own executor, so events flow as soon as
  // the handle exists.
  explicit OwnedConnection(std::shared_ptr<Connection<Stream>> connection)
      : connection_(std::move(connection)), reader_(TaskScope::create(connection_->ws().get_executor())) {
    reader_->spawn(connection_->read_events());
  }
  // The destructor only drops the transport and does not wait; the reader keeps the Connection
  // alive through its own pointer until its read fails.
  ~OwnedConnection() override { connection_->shutdown(); }
  OwnedConnection(const OwnedConnection&) = delete;
  OwnedConnection& operator=(const OwnedConnection&) = delete;

  awaitable<WebSocketEvent> next_event() override { return connection_->next_event(); }
  awaitable<Status> send_text(std::string text) override { return connection_->send_text(std::move(text)); }
  awaitable<Status> send_ping(std::span<const std::uint8_t> payload) override { return connection_->send_ping(payload); }
  awaitable<void> close() override { return connection_->close(); }
  awaitable<void> stop() override {
    connection_->shutdown();
    auto reader_ended = reader_->cancel_and_wait();
    co_await std::move(reader_ended);
  }

 private:
  std::shared_ptr<Connection<Stream>> connection_;
  std::shared_ptr<TaskScope> reader_;
};

std::string host_header(const WebSocketUrl& url) {
  // IPv6 literals contain ':' and get brackets, and the port is omitted when it is the scheme's
  // default. For example, host "::1" with port "8443" gives "[::1]:8443", and a secure host
  // "example.org" with port "443" gives "example.org".
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  bool default_port = (url.secure && url.port == "443") || (!url.secure && url.port == "80");
  return default_port ? host : host + ":" + url.port;
}

Error handshake_error(const error_code& ec, const websocket::response_type& response) {
  // A result of 0 means no HTTP response was read. Any answer other than 101 means the server
  // replied but refused, so its status and reason are reported instead of the socket error.
  if (response.result_int() != 0 && response.result() != beast::http::status::switching_protocols) {
    std::string reason(response.reason());
    return Error("WebSocket handshake rejected with HTTP " + std::to_string(response.result_int()) +
                 (reason.empty() ? "" : " " + reason));
  }
  return describe(ec).context("WebSocket handshake failed");
}

template <class Stream>
void apply_stream_options(websocket::stream<Stream>& ws, const WebSocketOptions& options) {
  websocket::stream_base::timeout timeouts;
  timeouts.handshake_timeout = options.handshake_timeout;
  timeouts.idle_timeout = options.idle_timeout;
  // Beast's keep-alive pings send a ping once the peer has been idle for half of idle_timeout. An
  // incoming message above max_message_bytes fails the read, which the reader reports as
  // WebSocketFailed. auto_fragment(false) sends each message as one frame.
  timeouts.keep_alive_pings = true;
  ws.set_option(timeouts);
  ws.read_message_max(options.max_message_bytes);
  ws.auto_fragment(false);
}

awaitable<Result<asio::ip::tcp::resolver::results_type>> resolve(const WebSocketUrl& url, const WebSocketOptions& options) {
  auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(executor);
  // Name resolution is bounded by connect_timeout through the same timer race used for writes.
  asio::steady_timer timer(executor, options.connect_timeout);
  auto resolve_or_timeout = resolver.async_resolve(url.host, url.port, kTuple) || timer.async_wait(kTuple);
  auto outcome = co_await std::move(resolve_or_timeout);
  if (outcome.index() == 1) co_return fail("timed out resolving the server name");
  auto [ec, results] = std::get<0>(outcome);
  if (ec) co_return fail(describe(ec).context("could not resolve the server name"));
  co_return results;
}

// Connects the TCP socket beneath the connection to the first endpoint that answers.
template <class Stream, class Endpoints>
awaitable<Status> connect_socket(std::shared_ptr<Connection<Stream>> connection, Endpoints endpoints,
                                 WebSocketOptions options) {
  auto& socket = beast::get_lowest_layer(connection->ws());
  // The tcp_stream's own expiry bounds the whole connect attempt across all resolved endpoints.
  socket.expires_after(options.connect_timeout);
  auto [ec, endpoint] = co_await socket.async_connect(endpoints, kTuple);
  (void)endpoint;
  if (ec) co_return fail(describe(ec).context("could not connect"));
  co_return Status{};
}

// The WebSocket handshake over a connected (and, for wss, TLS-established) stream; then the
// connection starts and its handle is returned.
template <class Stream>
awaitable<Result<std::unique_ptr<WebSocketClient>>> open_websocket(std::shared_ptr<Connection<Stream>> connection,
                                                                    WebSocketUrl url, WebSocketOptions options) {
  auto& ws = connection->ws();
  // Beast's WebSocket timeouts, applied next, take over from the socket expiry used during connect
  // and the TLS handshake.
  beast::get_lowest_layer(ws).expires_never();
  apply_stream_options(ws, options);
  websocket::response_type response;
  const std::string host = host_header(url);
  auto [ec] = co_await ws.async_handshake(response, host, url.target, kTuple);
  if (ec) co_return fail(handshake_error(ec, response));
  // Callbacks are wired before the handle is built, because the handle's constructor starts the
  // reader.
  connection->start();
  co_return std::unique_ptr<WebSocketClient>(std::make_unique<OwnedConnection<Stream>>(std::move(connection)));
}

awaitable<Result<std::unique_ptr<WebSocketClient>>> connect_plain(WebSocketUrl url, WebSocketOptions options) {
  auto executor = co_await asio::this_coro::executor;
  ZARN_CO_TRY(auto endpoints, co_await resolve(url, options));
  auto connection = std::make_shared<Connection<beast::tcp_stream>>(executor, options, executor);
  auto connecting = connect_socket(connection, std::move(endpoints), options);
  if (auto connected = co_await std::move(connecting); !connected) co_return std::move(connected).error();
  auto opening = open_websocket(std::move(connection), std::move(url), std::move(options));
  co_return co_await std::move(opening);
}

awaitable<Result<std::unique_ptr<WebSocketClient>>> connect_tls(WebSocketUrl url, WebSocketOptions options) {
  using TlsStream = beast::ssl_stream<beast::tcp_stream>;
  auto executor = co_await asio::this_coro::executor;
  ZARN_CO_TRY(auto context, make_tls_context());
  ZARN_CO_TRY(auto endpoints, co_await resolve(url, options));

  auto connection = std::make_shared<Connection<TlsStream>>(executor, options, executor, *context);
  // The TLS stream refers to the context without owning it, so the connection holds the shared
  // pointer for its whole life.
  connection->keep_alive(context);
  auto& ws = connection->ws();
  SSL* native = ws.next_layer().native_handle();
  error_code addr_ec;
  // A host that parses as an IP address is not sent as SNI; host-name verification still checks
  // the name against the certificate in both cases.
  asio::ip::make_address(url.host, addr_ec);
  bool is_ip_literal = !addr_ec;
  if (!is_ip_literal && SSL_set_tlsext_host_name(native, url.host.c_str()) != 1)
    co_return fail("could not set the TLS server name");
  ws.next_layer().set_verify_callback(ssl::host_name_verification(url.host));

  auto connecting = connect_socket(connection, std::move(endpoints), options);
  if (auto connected = co_await std::move(connecting); !connected) co_return std::move(connected).error();
  // This expiry bounds the TLS handshake; open_websocket clears it afterwards.
  beast::get_lowest_layer(ws).expires_after(options.handshake_timeout);
  auto [tls_ec] = co_await ws.next_layer().async_handshake(ssl::stream_base::client, kTuple);
  if (tls_ec) co_return fail(describe(tls_ec).context("TLS handshake failed"));
  auto opening = open_websocket(std::move(connection), std::move(url), std::move(options));
  co_return co_await std::move(opening);
}

}  // namespace

Result<WebSocketUrl> parse_websocket_url(std::string_view url) {
  WebSocketUrl parsed;
  std::string_view rest;
  if (url.starts_with("ws://")) {
    rest = url.substr(5);
    parsed.port = "80";
  } else if (url.starts_with("wss://")) {
    rest = url.substr(6);
    parsed.secure = true;
    parsed.port = "443";
  } else {
    return fail("WebSocket URL must start with ws:// or wss://");
  }
  std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view target = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (authority.find('@') != std::string_view::npos) return fail("WebSocket URL must not carry user information");
  if (authority.empty()) return fail("WebSocket URL has no host");

  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 host may be followed only by ":port". Unbracketed authorities split at the
  // last colon.
  if (authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("WebSocket URL has an unterminated IPv6 address");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("WebSocket URL has a malformed host");
      port = after.substr(1);
    }
  } else if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return fail("WebSocket URL has no host");
  if (!port.empty() || authority.back() == ':') {
    // A trailing ':' with no digits is rejected. Capping the port at 5 digits keeps `value` from
    // overflowing; after that, 0 and values above 65535 (for example "70000") fail.
    if (port.empty() || port.size() > 5) return fail("WebSocket URL has an invalid port");
    unsigned value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return fail("WebSocket URL has an invalid port");
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return fail("WebSocket URL has an invalid port");
    parsed.port = std::string(port);
  }
  parsed.host = std::string(host);
  std::size_t fragment = target.find('#');
  if (fragment != std::string_view::npos) target = target.substr(0, fragment);
  // Targets get a leading slash when they lack one, so "?x" becomes "/?x" and an empty target
  // becomes "/".
  if (target.empty() || target.front() != '/') parsed.target = "/" + std::string(target);
  else parsed.target = std::string(target);
  for (char c : parsed.target) {
    // Space, control characters and DEL are rejected, since they would corrupt the handshake's
    // HTTP request line.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return fail("WebSocket URL has a character not allowed in a request target");
  }
  return parsed;
}

awaitable<Result<std::unique_ptr<WebSocketClient>>> WebSocketClient::connect(std::string url, WebSocketOptions options) {
  ZARN_CO_TRY(auto parsed, parse_websocket_url(url));
  // The scheme alone decides the transport: wss goes through TLS, and ws uses plain TCP.
  if (parsed.secure) co_return co_await connect_tls(std::move(parsed), options);
  co_return co_await connect_plain(std::move(parsed), options);
}

}  // namespace zarn::agent
