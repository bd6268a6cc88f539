/*
 * Runs one control-plane WebSocket connection for one registration. After connecting, a single
 * loop on the connection's strand takes every event from one channel, which small child tasks
 * feed: heartbeat ticks, stop and reconnect wakes, outbound texts, ids claimed by the durable
 * poll, and socket frames. Events are handled one at a time. Pings and texts go out, session
 * requests go to handle_session_request, and session signaling goes to the running session's slot.
 * When the loop ends, the queues close, the children are cancelled and awaited, and only then is
 * the socket stopped.
 */
#include <exception>
#include <limits>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "agent/config/registration_label.hpp"
#include "agent/control_plane/connection.hpp"
#include "agent/control_plane/session_poll.hpp"
#include "agent/control_plane/session_requests.hpp"
#include "common/log.hpp"
#include "common/run_on.hpp"
#include "common/log_throttle.hpp"
#include "common/task_scope.hpp"

namespace zarn::agent {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
// Completions come back as (error_code, ...) tuples instead of exceptions, so a cancelled timer or
// a closed channel shows up as an error code that the code checks.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Everything the loop waits for arrives through one channel, fed by small forwarding tasks, so
// no event can be lost to a race between waits.
struct HeartbeatTick {};
struct OutboundText {
  std::string text;
};
struct ClaimedSession {
  std::string id;
};
// A stop or reconnect request: the loop looks at its flags again.
struct FlagRaised {};
using LoopEvent = std::variant<HeartbeatTick, OutboundText, ClaimedSession, FlagRaised, WebSocketEvent>;
using LoopEvents = asio::experimental::concurrent_channel<void(error_code, LoopEvent)>;

// Reports whether any cancellation has reached this coroutine. It is used after awaits that return
// no error code, so a cancelled task stops before sending anything more.
asio::awaitable<bool> cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

// Ticks at a fixed rate: each deadline is the previous one plus the period, so time spent handling
// a tick does not shift the schedule. A send waits while the 8-slot event channel is full. Any
// timer error or a closed channel ends the task.
asio::awaitable<void> tick_every(std::chrono::milliseconds period, std::shared_ptr<LoopEvents> events) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // The ticker's immediate first tick is consumed: the first ping goes out one period in.
  auto next = Clock::now() + period;
  for (;;) {
    timer.expires_at(next);
    auto [ec] = co_await timer.async_wait(kTuple);
    if (ec) co_return;
    next += period;
    // After a stall, one late tick is sent and the next comes a full period after it, not the
    // missed ones back to back. With a 15 s period and a tick due at T+15 that wakes at T+55, next
    // becomes T+30, which is behind, so it is reset to T+70.
    if (next < Clock::now()) next = Clock::now() + period;
    LoopEvent tick(HeartbeatTick{});
    auto [send_ec] = co_await events->async_send(error_code{}, std::move(tick), kTuple);
    if (send_ec) co_return;
  }
}

// A request takes effect at once, not at the next heartbeat or message.
asio::awaitable<void> wake_when_raised(SharedWakeFlag flag, std::shared_ptr<LoopEvents> events) {
  // The task sends a single FlagRaised and ends, because serve rereads the flags itself. The
  // waiter can complete while the connection is being cancelled, hence the check before sending.
  auto raised = flag->raised();
  co_await std::move(raised);
  if (co_await cancelled()) co_return;
  LoopEvent wake(FlagRaised{});
  (void)co_await events->async_send(error_code{}, std::move(wake), kTuple);
}

// Relays items from one of the connection's queues into the event channel, wrapped by `wrap`. It
// ends once the source is closed (its receive fails) or the event channel is closed.
template <class Channel, class Wrap>
asio::awaitable<void> forward(std::shared_ptr<Channel> source, std::shared_ptr<LoopEvents> events, Wrap wrap) {
  for (;;) {
    auto [ec, item] = co_await source->async_receive(kTuple);
    if (ec) co_return;
    LoopEvent wrapped(wrap(std::move(item)));
    auto [send_ec] = co_await events->async_send(error_code{}, std::move(wrapped), kTuple);
    if (send_ec) co_return;
  }
}

// This task is the socket's only reader. Text, binary, ping and pong frames keep it reading. Any
// other event (closed, failed, ended) is the last one forwarded, after which the task stops
// calling next_event.
asio::awaitable<void> forward_socket(WebSocketClient& socket, std::shared_ptr<LoopEvents> events) {
  for (;;) {
    WebSocketEvent event = co_await socket.next_event();
    if (co_await cancelled()) co_return;
    bool last = !std::holds_alternative<WebSocketText>(event) && !std::holds_alternative<WebSocketBinary>(event) &&
                !std::holds_alternative<WebSocketPing>(event) && !std::holds_alternative<WebSocketPong>(event);
    LoopEvent wrapped(std::move(event));
    auto [send_ec] = co_await events->async_send(error_code{}, std::move(wrapped), kTuple);
    if (send_ec || last) co_return;
  }
}

// The signaling types relayed to the running session. session.request is handled separately, and
// every other type is ignored.
bool is_forwarded_session_type(std::string_view type) {
  return type == "session.offer" || type == "session.answer" || type == "session.joined" || type == "session.ended" ||
         type == "session.ice-candidate";
}

// Hands one message to the running session; drops it when none runs or its queue is full.
// Never waits: this loop also carries the session's own replies, and a send that waited on
// a session in teardown was seen to stay blocked for good, silencing the connection.
void forward_to_session(ActiveSessionSlot& slot, SignalingMessage message, const AgentReporter& reporter) {
  std::shared_ptr<SessionInbound> inbound = slot.current();
  if (!inbound) return;
  // The type is copied before the message is moved, so the drop log can still name it.
  std::string type = message.type;
  ReceivedSessionMessage received{std::move(message), std::chrono::steady_clock::now()};
  // try_send fails either because the channel is closed or because it is full; is_open tells the
  // two apart.
  if (inbound->try_send(error_code{}, std::move(received))) return;
  if (!inbound->is_open()) {
    emit(reporter, events::Log{"Session handler channel closed unexpectedly"});
    return;
  }
  // A session that is still setting up, or that stopped reading: say so, a few times, not per message.
  const std::uint64_t dropped = slot.note_dropped();
  if (EveryNth::powers_of_ten_then_every(1000).admits(dropped)) {
    emit(reporter, events::Log{fmt::format("Session handler channel full; dropped {} ({} dropped so far)", type, dropped)});
  }
}

// Turns an id claimed by the durable poll into the same session.request message the socket would
// deliver, with mode "unattended", so both paths go through handle_session_request.
SignalingMessage poll_request_message(std::string id) {
  Json payload = Json::object();
  payload["mode"] = "unattended";
  return SignalingMessage{"session.request", std::move(id), "control-plane-poll", std::nullopt, std::move(payload)};
}

// Holds one connection's state while run() executes. run and the handlers it calls touch these
// members only from the connection's strand.
class SignalingLoop {
 public:
  SignalingLoop(AgentRegistrationConfig registration, std::string server_url, AgentReporter reporter, AgentFlags flags,
                AgentTaskState state, asio::any_io_executor blocking,
                AgentTaskOptions options)
      : registration_(std::move(registration)),
        label_(registration_label(registration_)),
        server_url_(std::move(server_url)),
        reporter_(std::move(reporter)),
        flags_(std::move(flags)),
        state_(std::move(state)),
        session_active_(state_.session_active),
        blocking_(std::move(blocking)),
        options_(std::move(options)) {}

  // Runs on the connection's own strand.
  asio::awaitable<Status> run() {
    // Only the label and the server URL are logged; the websocket URL built next carries the API
    // key.
    append_runtime_log(reporter_, "Opening control-plane websocket for " + label_ + " -> " + server_url_);
    const std::string url = control_plane_websocket_url(server_url_, registration_.api_key);
    auto connect = WebSocketClient::connect(url, options_.websocket);
    auto connected = co_await std::move(connect);
    if (!connected)
      co_return std::move(connected).error().context("Failed to connect to control plane websocket at " + server_url_ + "/ws");
    socket_ = std::move(*connected);
    // The snapshot is taken once connected. A reconnect consumed by any loop after this point
    // moves the count and closes this connection; consumptions before it do not.
    reconnects_seen_ = state_.reconnects_consumed->load();
    emit(reporter_, events::Connection{service::ConnectionStatus::Connected});
    emit(reporter_, events::Status{"Connected for " + label_ + ". Waiting for technician sessions..."});
    emit(reporter_, events::Log{"Connected to control plane for " + label_});

    // Every queue and the event channel are bound to this strand. The event channel holds 8
    // events, so producers wait when the loop falls behind.
    auto strand = co_await asio::this_coro::executor;
    auto outbound = std::make_shared<OutboundQueue>(strand, kOutboundQueueCapacity);
    auto claimed = std::make_shared<ClaimedRequestQueue>(strand, kClaimedRequestCapacity);
    auto events = std::make_shared<LoopEvents>(strand, 8);
    auto slot = std::make_shared<ActiveSessionSlot>();
    // Heartbeat payloads count microseconds from this instant.
    start_ = Clock::now();

    auto children = TaskScope::create(strand);
    children->spawn(tick_every(options_.ping_period, events));
    children->spawn(wake_when_raised(flags_.stop, events));
    children->spawn(wake_when_raised(flags_.reconnect, events));
    children->spawn(forward(outbound, events, [](std::string text) { return OutboundText{std::move(text)}; }));
    children->spawn(forward(claimed, events, [](std::string id) { return ClaimedSession{std::move(id)}; }));
    children->spawn(forward_socket(*socket_, events));
    // The durable poll feeds `claimed`. session_active_ is the agent-wide flag, so the poll skips
    // rounds while any tenant has a session.
    children->spawn(poll_pending_session_requests(server_url_, registration_.api_key, reporter_, flags_.pause, session_active_,
                                                 flags_.stop, claimed, blocking_, PollOptions{options_.poll_period}));
    // requests_ must be filled in before serve starts, because every session request passed to
    // handle_session_request uses it.
    requests_ = SessionRequestContext{registration_,  server_url_, reporter_, outbound,
                                      slot,           flags_.pause, session_active_, state_.sessions,
                                      blocking_,      state_.run_session};

    try {
      co_await serve(*events);
    } catch (const std::exception&) {
      // Cancelled from outside; the children and the socket still end below.
    }

    // The queues close first, so later sends from sessions and the poll fail instead of waiting,
    // and the forwarders end. Closing the slot's channel ends the running session's exchange; the
    // session task itself belongs to state_.sessions.
    outbound->close();
    claimed->close();
    events->close();
    slot->close_current();
    // A cancelled coroutine may await nothing more until its cancellation state is reset.
    co_await asio::this_coro::reset_cancellation_state();
    // Children are cancelled and awaited before the socket is stopped, so forward_socket never
    // reads from a socket being stopped or destroyed.
    auto children_ended = children->cancel_and_wait();
    co_await std::move(children_ended);
    co_await socket_->stop();
    socket_.reset();
    co_return Status{};
  }

 private:
  // The flags are checked before every receive; FlagRaised exists only to wake this check.
  // Reconnect is tested before stop and also counts a request another tenant's loop already
  // consumed. The flags are only read here, never cleared.
  asio::awaitable<void> serve(LoopEvents& events) {
    for (;;) {
      if (flags_.reconnect->load() || state_.reconnects_consumed->load() != reconnects_seen_) {
        emit(reporter_, events::Log{"Reconnect requested - closing websocket"});
        co_await socket_->close();
        co_return;
      }
      if (flags_.stop->load()) {
        emit(reporter_, events::Log{"Stop requested - closing websocket"});
        co_await socket_->close();
        co_return;
      }
      auto [ec, event] = co_await events.async_receive(kTuple);
      // A receive error (closed channel or cancellation) ends the loop, and run then tears
      // everything down.
      if (ec) co_return;
      auto handling = handle(std::move(event));
      if (!co_await std::move(handling)) co_return;
    }
  }

  // False when the connection is over.
  asio::awaitable<bool> handle(LoopEvent event) {
    if (std::holds_alternative<HeartbeatTick>(event)) {
      // A new tick overwrites the time of any unanswered ping, so each pong is timed against the
      // latest ping.
      ping_sent_ = Clock::now();
      // For example, a tick 15 s after start_ sends 15000000 µs in the payload.
      auto since_start = std::chrono::duration_cast<std::chrono::microseconds>(*ping_sent_ - start_);
      auto payload = heartbeat_ping_payload(since_start);
      // A failed ping ends the connection, and the caller's reconnect handling takes over.
      Status sent = co_await socket_->send_ping(payload);
      if (!sent) {
        emit(reporter_, events::Log{"Heartbeat ping failed: " + sent.error().render()});
        co_return false;
      }
      co_return true;
    }
    if (auto* text = std::get_if<OutboundText>(&event)) {
      auto send = socket_->send_text(std::move(text->text));
      Status sent = co_await std::move(send);
      if (!sent) {
        emit(reporter_, events::Log{"Failed to send outbound message: " + sent.error().render()});
        co_return false;
      }
      co_return true;
    }
    // FlagRaised needs no work here: serve rechecks the flags before the next receive.
    if (std::holds_alternative<FlagRaised>(event)) co_return true;
    if (auto* claimed = std::get_if<ClaimedSession>(&event)) {
      // The claimed request is awaited inline, so no other event is handled until it returns.
      auto request = handle_session_request(poll_request_message(std::move(claimed->id)), requests_);
      co_await std::move(request);
      co_return true;
    }
    auto handled = handle_socket(std::get<WebSocketEvent>(std::move(event)));
    co_return co_await std::move(handled);
  }

  asio::awaitable<bool> handle_socket(WebSocketEvent event) {
    if (auto* text = std::get_if<WebSocketText>(&event)) {
      auto message = parse_signaling_message(text->text);
      // Text that does not parse as a signaling message is ignored rather than ending the
      // connection.
      if (!message) co_return true;
      if (message->type == "session.request") {
        auto request = handle_session_request(std::move(*message), requests_);
        co_await std::move(request);
      } else if (is_forwarded_session_type(message->type)) {
        forward_to_session(*requests_.slot, std::move(*message), reporter_);
      }
      co_return true;
    }
    if (std::holds_alternative<WebSocketPong>(event)) {
      // A pong with no ping outstanding (unsolicited, or a second pong for one ping) reports
      // nothing. A pong 42.7 ms after its ping reports 42.
      if (ping_sent_) {
        emit(reporter_, events::Heartbeat{heartbeat_rtt_ms(Clock::now() - *ping_sent_)});
        ping_sent_.reset();
      }
      co_return true;
    }
    // Closed, failed and ended are terminal: forward_socket stops after forwarding them, so
    // returning false is the only way forward.
    if (std::holds_alternative<WebSocketClosed>(event)) {
      log::get(log::kAgent)->info("Control plane closed connection");
      emit(reporter_, events::Log{"Control plane closed the connection"});
      co_return false;
    }
    if (auto* failed = std::get_if<WebSocketFailed>(&event)) {
      std::string text = "WebSocket error: " + failed->error.render();
      log::get(log::kAgent)->error("{}", text);
      emit(reporter_, events::Log{text});
      co_return false;
    }
    if (std::holds_alternative<WebSocketEnded>(event)) {
      emit(reporter_, events::Log{"Control plane connection closed"});
      co_return false;
    }
    co_return true;  // binary frames and pings
  }

  AgentRegistrationConfig registration_;
  std::string label_;
  std::string server_url_;
  AgentReporter reporter_;
  AgentFlags flags_;
  AgentTaskState state_;
  SharedFlag session_active_;
  std::uint64_t reconnects_seen_ = 0;
  asio::any_io_executor blocking_;
  AgentTaskOptions options_;
  // Set once the connection opens; forward_socket reads through it until the children are awaited
  // at teardown.
  std::unique_ptr<WebSocketClient> socket_;
  SessionRequestContext requests_;
  Clock::time_point start_;
  // Set when a ping goes out and cleared by the pong that reports its round trip.
  std::optional<Clock::time_point> ping_sent_;
};

}  // namespace

std::string control_plane_websocket_url(std::string_view server_url, std::string_view api_key) {
  auto replace_all = [](std::string text, std::string_view from, std::string_view to) {
    // Every occurrence is replaced, not only a prefix. The search resumes past the inserted text,
    // so the result is never rescanned.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
    return text;
  };
  std::string url = replace_all(std::string(server_url), "http://", "ws://");
  url = replace_all(std::move(url), "https://", "wss://");
  return url + "/ws?token=" + std::string(api_key);
}

// Only the first 8 bytes carry the count; the last 8 stay zero. 300 µs (0x12C) gives bytes 0x2C,
// 0x01, then zeros, and a negative span is sent as 0.
std::array<std::uint8_t, 16> heartbeat_ping_payload(std::chrono::microseconds since_start) {
  std::array<std::uint8_t, 16> payload{};
  auto micros = static_cast<std::uint64_t>(std::max<std::int64_t>(since_start.count(), 0));
  for (std::size_t i = 0; i < 8; ++i) payload[i] = static_cast<std::uint8_t>(micros >> (8 * i));
  return payload;
}

std::uint32_t heartbeat_rtt_ms(Clock::duration elapsed) {
  // duration_cast truncates toward zero, so 1.9 ms reports 1.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  if (ms < 0) return 0;
  if (static_cast<std::uint64_t>(ms) > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(ms);
}

asio::awaitable<Status> run_signaling_loop(AgentRegistrationConfig registration, std::string server_url, AgentReporter reporter,
                                           AgentFlags flags, AgentTaskState state, asio::any_io_executor blocking,
                                           AgentTaskOptions options) {
  // The caller's own executor serves as the runtime that the connection's strand is made from.
  asio::any_io_executor runtime = co_await asio::this_coro::executor;
  auto loop = run_signaling_loop_on(std::move(runtime), std::move(registration), std::move(server_url),
                                    std::move(reporter), std::move(flags), std::move(state), std::move(blocking),
                                    std::move(options));
  co_return co_await std::move(loop);
}

asio::awaitable<Status> run_signaling_loop_on(asio::any_io_executor runtime, AgentRegistrationConfig registration,
                                              std::string server_url, AgentReporter reporter, AgentFlags flags,
                                              AgentTaskState state, asio::any_io_executor blocking,
                                              AgentTaskOptions options) {
  std::shared_ptr<TaskScope> own_sessions;
  // Without an agent task's group, this connection creates and owns one, so its sessions end when
  // the connection does.
  if (!state.sessions) state.sessions = own_sessions = TaskScope::create(asio::make_strand(runtime));
  auto loop = std::make_shared<SignalingLoop>(std::move(registration), std::move(server_url), std::move(reporter),
                                              std::move(flags), std::move(state), std::move(blocking),
                                              std::move(options));
  // The connection's tasks share one strand: the socket has a single reader and a single writer.
  auto run_loop = [](std::shared_ptr<SignalingLoop> running) -> asio::awaitable<Status> {
    auto run = running->run();
    co_return co_await std::move(run);
  };
  auto strand = asio::make_strand(runtime);
  auto on_strand = run_on(strand, run_loop(loop));
  Status result = co_await std::move(on_strand);
  // An owned group is cancelled and awaited before returning, so no session outlives a connection
  // run on its own.
  if (own_sessions) {
    auto sessions_ended = own_sessions->cancel_and_wait();
    co_await std::move(sessions_ended);
  }
  co_return result;
}

}  // namespace zarn::agent
