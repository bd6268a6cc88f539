#include "app/local_command_listener.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/env.hpp"
#include "common/log.hpp"
#include "common/owned_tasks.hpp"
#include "common/task_scope.hpp"
#include "common/tcp_socket_owner.hpp"
#include "service/control_access.hpp"

namespace zarn::app {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

struct LocalCommandListener::Shared {
  Shared(asio::strand<asio::any_io_executor> s, std::shared_ptr<agent::AppEventChannel> e,
         LocalCommandListenerOptions o)
      : strand(s),
        acceptor(s),
        events(std::move(e)),
        options(o),
        admission(std::make_shared<ConnectionAdmission>(options.caps)) {}

  asio::strand<asio::any_io_executor> strand;  // the listener's tasks run on it
  tcp::acceptor acceptor;  // used on `strand` only
  std::shared_ptr<agent::AppEventChannel> events;
  LocalCommandListenerOptions options;
  // These on `strand` only.
  std::shared_ptr<ConnectionAdmission> admission;
  RefusalLog refusals;
};

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

void log_refusal(LocalCommandListener::Shared& shared, const std::string& text) {
  const auto unlogged = shared.refusals.refuse(std::chrono::steady_clock::now());
  if (!unlogged) return;
  auto logger = log::get(log::kApp);
  if (*unlogged == 0) {
    logger->warn("{}", text);
  } else {
    logger->warn("{} ({} more refused since the last such line)", text, *unlogged);
  }
}

// One line, bounded in time and size; none on a read error, an empty stream, an oversized line
// or silence past the deadline. A line may also end with the end of the stream.
asio::awaitable<std::optional<std::string>> read_command_line(tcp::socket& socket,
                                                               const LocalCommandListenerOptions& options) {
  std::string buffer;
  asio::steady_timer deadline(socket.get_executor(), options.read_timeout);
  auto line_or_deadline = asio::async_read_until(socket, asio::dynamic_buffer(buffer, options.max_request_bytes),
                                                 '\n', kNoThrow) ||
                          deadline.async_wait(kNoThrow);
  auto outcome = co_await std::move(line_or_deadline);
  if (outcome.index() == 1) co_return std::nullopt;
  auto [error, length] = std::get<0>(outcome);
  if (error && error != asio::error::eof) co_return std::nullopt;
  // Only the first line counts; whatever follows it is never looked at.
  if (!error) buffer.resize(length);
  co_return buffer;
}

asio::awaitable<void> serve_connection(tcp::socket socket, AdmissionSlot slot,
                                       std::shared_ptr<LocalCommandListener::Shared> shared) {
  const PeerOwner owner = connected_client_owner(socket.native_handle());
  if (owner.kind == PeerOwner::Kind::Gone) {
    // It closed before it could be checked: whatever it sent stays unread.
    if (shared->refusals.gone()) {
      log::get(log::kApp)
          ->debug("{} local host-agent command clients closed before their owner could be checked",
                  shared->refusals.gone_count());
    }
    co_return;
  }
  if (owner.kind == PeerOwner::Kind::Unknown) {
    log_refusal(*shared, "Refused local host-agent command connection: its owner could not be determined");
    co_return;
  }
  if (!local_peer_allowed(owner.uid, shared->options.owner_uid)) {
    log_refusal(*shared, "Refused local host-agent command from uid " + std::to_string(owner.uid));
    co_return;
  }
  if (!slot.admit(owner.uid, true)) co_return;
  auto line = co_await read_command_line(socket, shared->options);
  if (!line) co_return;
  auto command = parse_local_command(trim_copy(*line));
  if (!command) co_return;
  // A window that has gone no longer takes events; that is fine.
  (void)shared->events->send(to_app_event(std::move(*command)));
  boost::system::error_code ec;
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

// Accepts with accept4 so that every connection is close-on-exec from the start: a runtime the
// window launches must not inherit it.
asio::awaitable<void> accept_connections(const std::shared_ptr<LocalCommandListener::Shared>& owned,
                                         TaskScope& connections) {
  LocalCommandListener::Shared& shared = *owned;
  for (;;) {
    auto [wait_error] = co_await shared.acceptor.async_wait(tcp::acceptor::wait_read, kNoThrow);
    if (wait_error == asio::error::operation_aborted || !shared.acceptor.is_open()) co_return;
    if (wait_error) continue;
    const int fd = ::accept4(shared.acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors, for example: give the system a moment instead of spinning.
      asio::steady_timer pause(shared.strand, std::chrono::milliseconds(100));
      co_await pause.async_wait(kNoThrow);
      continue;
    }
    tcp::socket socket(shared.strand);
    boost::system::error_code ec;
    socket.assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      continue;
    }
    auto slot = AdmissionSlot::open(shared.admission);
    if (!slot) {
      log_refusal(shared, "Refused local host-agent command connection: " +
                              std::to_string(shared.admission->open_count()) + " connections at once already");
      continue;  // the socket closes here
    }
    connections.spawn(serve_connection(std::move(socket), std::move(slot), owned));
  }
}

// Owns the connections it accepted: when the loop ends (the listener stops it), so do they.
asio::awaitable<void> accept_loop(std::shared_ptr<LocalCommandListener::Shared> shared) {
  auto connections = TaskScope::create(shared->strand);
  auto accepting = accept_connections(shared, *connections);
  try {
    co_await std::move(accepting);
  } catch (const std::exception&) {
    // Cancelled between two accepts; either way the connections go with the loop.
  }
  // A cancelled coroutine may await nothing more until its cancellation state is reset.
  co_await asio::this_coro::reset_cancellation_state();
  auto ending = connections->cancel_and_wait();
  co_await std::move(ending);
  boost::system::error_code ignored;
  shared->acceptor.close(ignored);
}

}  // namespace

bool local_peer_allowed(uid_t peer_uid, uid_t owner_uid) { return peer_uid == 0 || peer_uid == owner_uid; }

std::unique_ptr<LocalCommandListener> LocalCommandListener::start(const asio::any_io_executor& executor,
                                                                  std::shared_ptr<agent::AppEventChannel> events,
                                                                  LocalCommandListenerOptions options) {
  auto tasks = std::make_unique<OwnedTasks>(executor);
  auto shared = std::make_shared<Shared>(tasks->strand(), std::move(events), options);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return nullptr;
  boost::system::error_code ec;
  shared->acceptor.assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return nullptr;
  }
  const tcp::endpoint endpoint(asio::ip::make_address_v4(kLocalCommandHost), options.port);
  shared->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) shared->acceptor.bind(endpoint, ec);
  if (!ec) shared->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return nullptr;
  const std::uint16_t port = shared->acceptor.local_endpoint(ec).port();
  tasks->spawn(accept_loop(shared));
  return std::unique_ptr<LocalCommandListener>(new LocalCommandListener(std::move(shared), std::move(tasks), port));
}

LocalCommandListener::~LocalCommandListener() { tasks_->stop(); }

}  // namespace zarn::app
