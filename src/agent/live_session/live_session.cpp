/*
 * Builds and tears down one live session. start creates a task group on the calling executor and
 * the shared state, creates the peer connection from the ICE servers and displays, then starts one
 * capture worker per display track and the input loop in the task group. exchange drives signaling
 * over the inbound channel and the outbound queue, and opens the start gate the capture workers
 * wait on once the answer goes out. stop follows once: it sends the end message, stops and joins
 * the workers, closes the peer, then waits for the input loop and cancels whatever remains.
 */
#include "agent/live_session/live_session.hpp"

#include <chrono>
#include <exception>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "agent/live_session/capture_job.hpp"
#include "common/blocking_call.hpp"
#include "common/log.hpp"
#include "common/signaling_message.hpp"
#include "input/linux_input_injector.hpp"
#include "session/capture_worker_loop.hpp"
#include "session/webrtc/input_loop.hpp"
#include "session/webrtc/signaling_exchange.hpp"

namespace zarn::agent {
namespace asio = boost::asio;
namespace webrtc = session::webrtc;
using namespace std::chrono_literals;

namespace {

// Because of as_tuple, a send that completes with an error code gives false instead of throwing.
asio::awaitable<bool> send_outbound(std::shared_ptr<OutboundQueue> queue, std::string text) {
  auto [ec] = co_await queue->async_send(boost::system::error_code{}, std::move(text), asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

// Runs the input loop and reports how it failed; `done` hears of its end. A loop cancelled
// by the session's stop did not fail.
using DoneChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

asio::awaitable<void> reported_input_loop(std::shared_ptr<webrtc::SessionShared> shared,
                                          std::unique_ptr<input::InputInjector> injector, SessionLogSink sink,
                                          asio::any_io_executor blocking, AgentReporter reporter,
                                          std::shared_ptr<DoneChannel> done) {
  Status status;
  try {
    auto loop = webrtc::run_input_loop(std::move(shared), std::move(injector), std::move(sink), std::move(blocking));
    status = co_await std::move(loop);
  } catch (...) {
    status = Error("the input loop stopped unexpectedly");
  }
  // This is checked after the loop returns: a failure is logged and emitted only when no
  // cancellation is pending on this coroutine.
  auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
  if (!status && cancelled == asio::cancellation_type::none) {
    log::get(log::kAgent)->error("Input loop error: {}", status.error().render());
    emit(reporter, AppEvent{events::Error{"Input loop crashed: " + status.error().render()}});
  }
  // try_send does not wait. stop waits for this signal, up to its 2 s limit, before cancelling the
  // task group, and the catch above makes sure it is reached even when the loop throws.
  done->try_send(boost::system::error_code{});
}

}  // namespace

// The answer needs only the peer; if it has not gone out by then, capture starts all the same.
constexpr auto kCaptureWaitsForTheAnswer = std::chrono::seconds(2);

asio::awaitable<Result<std::unique_ptr<LiveSession>>> LiveSession::start(LiveSessionParts parts) {
  auto tasks = TaskScope::create(co_await asio::this_coro::executor);
  auto displays = parts.capture.displays;
  // With no displays the shared state starts on display 0. Otherwise it starts on the first opened
  // display's index, so displays 1 and 2 give 1.
  const std::uint32_t first_display = displays.empty() ? 0 : displays.front().index;
  auto shared = std::make_shared<webrtc::SessionShared>(tasks->executor(), first_display);

  webrtc::PeerConnectionConfig config;
  config.stun_urls = parts.ice.stun_urls;
  config.turn_urls = parts.ice.turn_urls;
  config.turn_username = parts.ice.turn_username;
  config.turn_credential = parts.ice.turn_credential;
  config.displays = displays;
  config.system = parts.system;
  config.bounds = parts.bounds;
  config.log = parts.sink;
  config.tasks = tasks;
  config.blocking = parts.blocking;
  config.timeline = parts.timeline;
  config.shared = shared;
  auto stop = std::make_shared<session::StopSignal>();
  config.on_tracks_live = [stop] { stop->wake(); };
  auto create = webrtc::create_peer_connection(std::move(config));
  auto created = co_await std::move(create);
  if (!created) {
    // No channel opens without a peer: the group holds nothing yet.
    co_await tasks->cancel_and_wait();
    co_return std::move(created).error().context("Failed to create WebRTC peer connection");
  }
  parts.timeline->stamp(SessionStage::PeerCreated);

  // The constructor is private, so new is used instead of make_unique; parts is moved from inside
  // the constructor.
  std::unique_ptr<LiveSession> session(new LiveSession(parts, tasks, std::move(shared), std::move(*created), stop));
  // The injector gets the same active_display object that each capture worker receives.
  auto injector = input::LinuxInputInjector::create(displays, session->shared_->active_display);
  // Workers start before the exchange, but each one first waits on the answered gate for up to
  // kCaptureWaitsForTheAnswer.
  session->start_capture_workers(parts.capture);
  session->start_input_loop(std::move(injector));
  co_return session;
}

LiveSession::LiveSession(LiveSessionParts& parts, std::shared_ptr<TaskScope> tasks,
                         std::shared_ptr<webrtc::SessionShared> shared, webrtc::PeerConnectionSession peer,
                         std::shared_ptr<session::StopSignal> stop)
    : id_(std::move(parts.session_id)),
      reporter_(std::move(parts.reporter)),
      sink_(std::move(parts.sink)),
      timeline_(std::move(parts.timeline)),
      outbound_(std::move(parts.outbound)),
      blocking_(std::move(parts.blocking)),
      tasks_(std::move(tasks)),
      shared_(std::move(shared)),
      peer_(std::move(peer)),
      stop_(std::move(stop)),
      input_done_(std::make_shared<DoneChannel>(tasks_->executor(), 1)) {}

void LiveSession::start_capture_workers(CaptureBackends& capture) {
  for (auto& [index, backend] : capture.backends) {
    const webrtc::DisplayTrack* track = nullptr;
    // The scan keeps the last track whose display index matches. A backend with no track is
    // destroyed below and gets no worker.
    for (const auto& candidate : peer_.tracks) {
      if (candidate.display.index == index) track = &candidate;
    }
    if (track == nullptr) {
      log::get(log::kAgent)->warn("No track matched for display index {}; dropping capture", index);
      backend.reset();
      continue;
    }
    session::CaptureLoopInputs loop;
    loop.display_index = index;
    loop.backend = std::move(backend);
    loop.sink = sink_;
    loop.active_display = shared_->active_display;
    loop.network_pressure = shared_->network_pressure;
    loop.track = track->track;
    loop.keyframe_request = track->keyframe_request;
    loop.outbound = webrtc::outbound_sender(shared_);
    loop.timeline = timeline_;
    auto job = [loop = std::move(loop), reporter = reporter_,
                answered = answered_](const session::StopSignal& signal) mutable {
      answered->wait(kCaptureWaitsForTheAnswer);
      // A stop requested while waiting for the answer ends the worker before any capture starts.
      if (signal.stop_requested()) return;
      run_capture_job(std::move(loop), session::timing_until(signal), reporter);
    };
    workers_.push_back(session::spawn_capture_worker(stop_, std::move(job)));
  }
}

void LiveSession::start_input_loop(std::unique_ptr<input::InputInjector> injector) {
  tasks_->spawn(reported_input_loop(shared_, std::move(injector), sink_, blocking_, reporter_, input_done_));
}

asio::awaitable<Status> LiveSession::exchange(std::shared_ptr<SessionInbound> inbound) {
  // Any receive error, such as a closed inbound channel, ends the message stream with nullopt.
  webrtc::InboundSessionMessages receive = [inbound]() -> asio::awaitable<std::optional<webrtc::SessionMessage>> {
    auto [ec, received] = co_await inbound->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;
    co_return webrtc::SessionMessage{std::move(received.message.type), std::move(received.message.payload),
                                     received.received_at};
  };
  webrtc::OutboundSessionTexts send = [outbound = outbound_](std::string text) {
    return send_outbound(outbound, std::move(text));
  };
  auto exchange = webrtc::run_signaling_exchange(peer_.peer, id_, sink_, send, receive, peer_.peer_terminated,
                                                 timeline_, [answered = answered_] { answered->open(); });
  co_return co_await std::move(exchange);
}

asio::awaitable<void> LiveSession::stop() {
  Json reason = Json::object();
  reason["reason"] = "host-ended";
  std::string ended = to_json_text(host_agent_message("session.ended", id_, std::move(reason)));
  auto send_ended = send_outbound(outbound_, std::move(ended));
  // The end message is queued before anything is torn down. Its result is not checked, and
  // teardown continues either way.
  co_await std::move(send_ended);
  stop_->request_stop();
  answered_->open();  // a worker still waiting for the answer sees the stop at once
  auto close_peer = webrtc::close_peer_connection(peer_);  // also closes the input queue: the loop ends
  co_await std::move(close_peer);
  // Joined off the runtime; shared, so the threads stay owned whatever happens to this frame.
  auto joining = std::make_shared<std::vector<session::CaptureWorker>>(std::move(workers_));
  auto join_all = [joining] {
    for (auto& worker : *joining) worker.join();
    return true;
  };
  // The worker threads are joined on the blocking executor, so the joins do not block the
  // session's strand.
  co_await run_blocking(blocking_, std::move(join_all));
  {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer limit(tasks_->executor(), 2s);
    // The wait ends at whichever comes first, the input loop's done signal or the 2 s timer; the
    // || operator cancels the other one.
    auto done_or_limit = input_done_->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                         limit.async_wait(asio::as_tuple(asio::use_awaitable));
    co_await std::move(done_or_limit);
  }
  // The data-channel tasks, and an input loop past its limit.
  co_await tasks_->cancel_and_wait();
}

}  // namespace zarn::agent
