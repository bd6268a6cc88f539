#include "service/control_listener.hpp"

#include <unistd.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "common/env.hpp"
#include "common/log.hpp"
#include "common/task_scope.hpp"
#include "service/control_access.hpp"

namespace zarn::service {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

TcpEndpoint to_endpoint(const tcp::endpoint& endpoint) {
  return TcpEndpoint{endpoint.address().is_v4() ? endpoint.address().to_v4().to_uint() : 0, endpoint.port()};
}

// Reads one request line; none on a read error, an empty stream, an oversized request or
// when the client stays silent past the time-out.
asio::awaitable<std::optional<std::string>> read_request_line(tcp::socket& socket,
                                                               const ServiceControlListenerOptions& options) {
  std::string line;
  asio::steady_timer timer(socket.get_executor(), options.read_timeout);
  auto read_or_timeout =
      asio::async_read_until(socket, asio::dynamic_buffer(line, options.max_request_bytes), '\n', kNoThrow) ||
      timer.async_wait(kNoThrow);
  auto outcome = co_await std::move(read_or_timeout);
  if (outcome.index() == 1) co_return std::nullopt;
  auto [error, length] = std::get<0>(outcome);
  // A client may end its request with the end of the stream instead of a line feed.
  if (error && error != asio::error::eof) co_return std::nullopt;
  if (!error) line.resize(length);
  co_return line;
}

asio::awaitable<void> serve_connection(tcp::socket socket, ServiceControlState state,
                                       ServiceControlListenerOptions options) {
  auto logger = log::get(log::kService);
  boost::system::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  const tcp::endpoint ours = socket.local_endpoint(ec);
  if (ec) co_return;
  const std::optional<uid_t> peer_uid = loopback_peer_uid(to_endpoint(peer), to_endpoint(ours));
  if (!peer_uid) {
    logger->warn("Refused host-agent service control connection from {}:{}: its owner could not be determined",
                 peer.address().to_string(), peer.port());
    co_return;
  }

  auto line = co_await read_request_line(socket, options);
  if (!line) co_return;
  const std::string request = trim_copy(*line);
  if (request.empty()) co_return;
  auto command = parse_command(request);
  if (!command) co_return;
  const std::string_view type = command_type(*command);
  if (!peer_may_send(type, *peer_uid, options.service_uid)) {
    logger->warn("Refused host-agent service control command \"{}\" from uid {}", type, *peer_uid);
    co_return;
  }

  std::string answer = serialize_response(handle_service_control_command(*command, state));
  answer += '\n';
  co_await asio::async_write(socket, asio::buffer(answer), kNoThrow);
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

asio::awaitable<void> accept_connections(tcp::acceptor& acceptor, TaskScope& connections, const ServiceControlState& state,
                                         const ServiceControlListenerOptions& options) {
  auto logger = log::get(log::kService);
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(kNoThrow);
    if (error == asio::error::operation_aborted) co_return;
    if (error) {
      logger->error("Host-agent service control accept failed: {}", error.message());
      // Out of descriptors, for example: give the system a moment instead of spinning.
      asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(100));
      co_await pause.async_wait(kNoThrow);
      continue;
    }
    connections.spawn(serve_connection(std::move(socket), state, options));
  }
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, ServiceControlState state,
                                  ServiceControlListenerOptions options) {
  auto connections = TaskScope::create(co_await asio::this_coro::executor);
  auto accepting = accept_connections(acceptor, *connections, state, options);
  try {
    co_await std::move(accepting);
  } catch (const std::exception&) {
    // Cancelled between two accepts; either way the connections go with the loop.
  }
  // A cancelled coroutine may await nothing more until its cancellation state is reset.
  co_await asio::this_coro::reset_cancellation_state();
  auto ending = connections->cancel_and_wait();
  co_await std::move(ending);
}

}  // namespace

std::optional<asio::awaitable<void>> bind_service_control_listener(const asio::any_io_executor& executor,
                                                                  ServiceControlState state,
                                                                  ServiceControlListenerOptions options) {
  const tcp::endpoint endpoint(asio::ip::make_address_v4(kServiceControlHost), options.port);
  tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    log::get(log::kService)
        ->error("Failed to bind host-agent service control socket on {}:{}: {}", kServiceControlHost, options.port,
                ec.message());
    return std::nullopt;
  }
  return accept_loop(std::move(acceptor), std::move(state), options);
}

}  // namespace zarn::service
