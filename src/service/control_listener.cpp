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
#include "common/log_throttle.hpp"
#include "common/task_scope.hpp"
#include "common/tcp_socket_owner.hpp"
#include "service/control_access.hpp"

namespace zarn::service {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// What the connections of one listener share; used on the listener's strand only.
struct ListenerShared {
  ListenerShared(ServiceControlState s, ServiceControlListenerOptions o)
      : state(std::move(s)),
        options(std::move(o)),
        admission(std::make_shared<ConnectionAdmission>(options.caps)),
        reconnects(options.reconnect_coalescing) {}

  ServiceControlState state;
  ServiceControlListenerOptions options;
  std::shared_ptr<ConnectionAdmission> admission;
  RefusalLog refusals;
  AtMostEvery reconnects;
};

void log_refusal(ListenerShared& shared, const std::string& text) {
  const auto unlogged = shared.refusals.refuse(std::chrono::steady_clock::now());
  if (!unlogged) return;
  auto logger = log::get(log::kService);
  if (*unlogged == 0) {
    logger->warn("{}", text);
  } else {
    logger->warn("{} ({} more refused since the last such line)", text, *unlogged);
  }
}

// Reads one request line of at most `limit` bytes; none on a read error, an empty stream, an
// oversized request or when the client stays silent past the time-out.
asio::awaitable<std::optional<std::string>> read_request_line(tcp::socket& socket, std::size_t limit,
                                                               std::chrono::milliseconds timeout) {
  std::string line;
  asio::steady_timer timer(socket.get_executor(), timeout);
  auto read_or_timeout =
      asio::async_read_until(socket, asio::dynamic_buffer(line, limit), '\n', kNoThrow) || timer.async_wait(kNoThrow);
  auto outcome = co_await std::move(read_or_timeout);
  if (outcome.index() == 1) co_return std::nullopt;
  auto [error, length] = std::get<0>(outcome);
  // A client may end its request with the end of the stream instead of a line feed.
  if (error && error != asio::error::eof) co_return std::nullopt;
  if (!error) line.resize(length);
  co_return line;
}

// Writes the answer; a client that does not take it within the time-out is dropped.
asio::awaitable<void> write_answer(tcp::socket& socket, const std::string& answer, std::chrono::milliseconds timeout) {
  asio::steady_timer timer(socket.get_executor(), timeout);
  auto write_or_timeout = asio::async_write(socket, asio::buffer(answer), kNoThrow) || timer.async_wait(kNoThrow);
  (void)co_await std::move(write_or_timeout);
}

asio::awaitable<void> serve_connection(tcp::socket socket, AdmissionSlot slot, std::shared_ptr<ListenerShared> shared) {
  const ServiceControlListenerOptions& options = shared->options;
  const PeerOwner owner = connected_client_owner(socket.native_handle());
  if (owner.kind == PeerOwner::Kind::Gone) {
    // It closed before it could be checked: nobody is left to answer.
    if (shared->refusals.gone()) {
      log::get(log::kService)
          ->debug("{} host-agent service control clients closed before their owner could be checked",
                  shared->refusals.gone_count());
    }
    co_return;
  }
  if (owner.kind == PeerOwner::Kind::Unknown) {
    log_refusal(*shared, "Refused host-agent service control connection: its owner could not be determined");
    co_return;
  }
  const uid_t peer_uid = owner.uid;
  const bool runtime_user = peer_uid == 0 || peer_uid == options.service_uid;
  if (!slot.admit(peer_uid, runtime_user)) {
    log_refusal(*shared, "Refused host-agent service control connection from uid " + std::to_string(peer_uid) +
                             ": too many connections at once");
    co_return;
  }

  const std::size_t budget = runtime_user ? options.max_request_bytes : options.max_other_request_bytes;
  auto line = co_await read_request_line(socket, budget, options.read_timeout);
  if (!line) co_return;
  const std::string request = trim_copy(*line);
  if (request.empty()) co_return;
  auto command = parse_command(request);
  if (!command) co_return;
  const std::string_view type = command_type(*command);
  std::optional<uid_t> session_uid;
  if (!runtime_user && options.active_session_uid) session_uid = options.active_session_uid();
  if (!peer_may_send(type, peer_uid, options.service_uid, session_uid)) {
    log_refusal(*shared, "Refused host-agent service control command \"" + std::string(type) + "\" from uid " +
                             std::to_string(peer_uid));
    co_return;
  }

  ServiceControlResponse response = AckResponse{};
  // A request while the last reconnect is still fresh is answered but folded into it.
  const bool coalesced = std::holds_alternative<RequestReconnectCommand>(*command) &&
                         !shared->reconnects.admit(std::chrono::steady_clock::now());
  if (!coalesced) response = handle_service_control_command(*command, shared->state);
  if (auto* state = std::get_if<StateResponse>(&response);
      state && !peer_sees_full_state(peer_uid, options.service_uid, session_uid)) {
    state->snapshot = redacted_state(std::move(state->snapshot));
  }
  std::string answer = serialize_response(response);
  answer += '\n';
  co_await write_answer(socket, answer, options.read_timeout);
  boost::system::error_code ec;
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

asio::awaitable<void> accept_connections(tcp::acceptor& acceptor, TaskScope& connections,
                                         const std::shared_ptr<ListenerShared>& shared) {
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
    auto slot = AdmissionSlot::open(shared->admission);
    if (!slot) {
      log_refusal(*shared, "Refused host-agent service control connection: " +
                               std::to_string(shared->admission->open_count()) + " connections at once already");
      continue;  // the socket closes here
    }
    connections.spawn(serve_connection(std::move(socket), std::move(slot), shared));
  }
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<ListenerShared> shared) {
  auto connections = TaskScope::create(co_await asio::this_coro::executor);
  auto accepting = accept_connections(acceptor, *connections, shared);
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
  auto shared = std::make_shared<ListenerShared>(std::move(state), std::move(options));
  return accept_loop(std::move(acceptor), std::move(shared));
}

}  // namespace zarn::service
