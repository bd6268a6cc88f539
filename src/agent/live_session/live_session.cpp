#include "agent/live_session/live_session.hpp"

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stop_token>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "agent/events/runtime_log.hpp"
#include "agent/live_session/capture_backends.hpp"
#include "agent/live_session/capture_job.hpp"
#include "agent/live_session/ice_servers.hpp"
#include "common/blocking_call.hpp"
#include "common/current_user.hpp"
#include "common/debug_text.hpp"
#include "common/env.hpp"
#include "common/log.hpp"
#include "common/signaling_message.hpp"
#include "input/linux_input_injector.hpp"
#include "session/capture_worker.hpp"
#include "session/capture_worker_loop.hpp"
#include "session/webrtc/data_channel_messages.hpp"
#include "session/webrtc/input_loop.hpp"
#include "session/webrtc/negotiation_warmup.hpp"
#include "session/webrtc/peer_connection.hpp"
#include "session/webrtc/signaling_exchange.hpp"
#include "sysinfo/system_info.hpp"

namespace zarn::agent {
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

asio::awaitable<bool> send_outbound(std::shared_ptr<OutboundQueue> queue, std::string text) {
  auto [ec] = co_await queue->async_send(boost::system::error_code{}, std::move(text), asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

using DoneChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// The session itself; every resource it took is released when its frame ends.
asio::awaitable<Status> run_live_session(UnattendedSessionInputs inputs) {
  const std::string& id = inputs.session_id;
  const AgentReporter& reporter = inputs.reporter;
  auto agent_log = log::get(log::kAgent);
  auto executor = co_await asio::this_coro::executor;

  agent_log->info("Starting unattended session: {}", id);
  std::string user = current_user_name().value_or("unknown");
  std::string session_name = debug_optional(env_var("SESSIONNAME"));
  append_runtime_log(reporter, fmt::format("Session {} starting in pid={} username={} session_name={}", id, getpid(),
                                          user, session_name));
  log(reporter, fmt::format("Session {} starting...", id));
  log(reporter, fmt::format("Capture context: pid={} username={} session_name={}", getpid(), user, session_name));
  log(reporter, "Host cursor preserved for simultaneous local control");
  SessionLogSink sink = make_session_log_sink(reporter);
  auto timeline = std::make_shared<SessionTimeline>();

  auto initialize = [reporter] { return initialize_capture_backends(reporter); };
  auto capture = co_await run_blocking(inputs.blocking, std::move(initialize));
  if (!capture) co_return std::move(capture).error();
  timeline->stamp(SessionStage::CaptureReady);
  VirtualDesktopBounds bounds = virtual_desktop_bounds(capture->displays);
  log(reporter, fmt::format("Virtual desktop: {}x{} @ ({},{})", bounds.width, bounds.height, bounds.x, bounds.y));

  auto displays = capture->displays;
  auto collect = [count = displays.size()] { return sysinfo::collect(static_cast<std::uint32_t>(count)); };
  auto system = co_await run_blocking(inputs.blocking, std::move(collect));
  log(reporter, fmt::format("System info collected: {} / {} on {} ({} cores, {} MB RAM)", system.hostname,
                            system.user_name, system.os_version, system.cpu_cores, system.ram_mb));

  auto fetch_ice = fetch_ice_servers(inputs.server_url, inputs.api_key, reporter, inputs.blocking);
  IceServerConfig ice = co_await std::move(fetch_ice);
  timeline->stamp(SessionStage::IceServersReady);

  PeerConnectionConfig config;
  config.stun_urls = ice.stun_urls;
  config.turn_urls = ice.turn_urls;
  config.turn_username = ice.turn_username;
  config.turn_credential = ice.turn_credential;
  config.displays = displays;
  config.system = system;
  config.bounds = bounds;
  config.log = sink;
  config.executor = executor;
  config.blocking = inputs.blocking;
  config.timeline = timeline;
  auto stop = std::make_shared<StopSignal>();
  config.on_tracks_live = [stop] { stop->wake(); };
  auto create = create_peer_connection(std::move(config));
  auto created = co_await std::move(create);
  if (!created) co_return std::move(created).error().context("Failed to create WebRTC peer connection");
  PeerConnectionSession peer = std::move(*created);
  timeline->stamp(SessionStage::PeerCreated);

  auto injector = input::LinuxInputInjector::create(displays, peer.active_display);

  std::vector<session::CaptureWorker> workers;
  for (auto& [index, backend] : capture->backends) {
    const DisplayTrack* track = nullptr;
    for (const auto& candidate : peer.tracks) {
      if (candidate.display.index == index) track = &candidate;
    }
    if (track == nullptr) {
      agent_log->warn("No track matched for display index {}; dropping capture", index);
      backend.reset();
      continue;
    }
    session::CaptureLoopInputs loop;
    loop.display_index = index;
    loop.backend = std::move(backend);
    loop.sink = sink;
    loop.active_display = peer.active_display;
    loop.network_pressure = peer.network_pressure;
    loop.track = track->track;
    loop.keyframe_request = track->keyframe_request;
    loop.outbound = peer.outbound;
    loop.timeline = timeline;
    auto shared_loop = std::make_shared<session::CaptureLoopInputs>(std::move(loop));
    workers.push_back(session::spawn_capture_worker(stop, [shared_loop, reporter](const StopSignal& signal) {
      run_capture_job(std::move(*shared_loop), session::timing_until(signal), reporter);
    }));
  }

  auto input_done = std::make_shared<DoneChannel>(executor, 1);
  asio::co_spawn(
      executor,
      run_input_loop(peer.input_commands, std::move(injector), sink, peer.clipboard_lock, inputs.blocking),
      [reporter, input_done](std::exception_ptr failure, Status status) {
        if (failure) status = Error("the input loop stopped unexpectedly");
        if (!status) {
          log::get(log::kAgent)->error("Input loop error: {}", status.error().render());
          emit(reporter, AppEvent{events::Error{"Input loop crashed: " + status.error().render()}});
        }
        input_done->try_send(boost::system::error_code{});
      });

  auto inbound = inputs.inbound;
  InboundSessionMessages receive = [inbound]() -> asio::awaitable<std::optional<SessionMessage>> {
    auto [ec, received] = co_await inbound->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;
    co_return SessionMessage{std::move(received.message.type), std::move(received.message.payload),
                             received.received_at};
  };
  auto outbound = inputs.outbound;
  OutboundSessionTexts send = [outbound](std::string text) { return send_outbound(outbound, std::move(text)); };
  auto exchange = run_signaling_exchange_channels(peer.peer, id, sink, send, receive, peer.peer_terminated, timeline);
  Status exchanged = co_await std::move(exchange);

  // Teardown, always in this order.
  Json reason = Json::object();
  reason["reason"] = "host-ended";
  std::string ended = to_json_text(host_agent_message("session.ended", id, std::move(reason)));
  auto send_ended = send_outbound(outbound, std::move(ended));
  co_await std::move(send_ended);
  stop->request_stop();
  auto close_peer = close_peer_connection(peer);  // also closes the input queue: the loop ends
  co_await std::move(close_peer);
  // Joined off the runtime; shared, so the threads stay owned whatever happens to this frame.
  auto joining = std::make_shared<std::vector<session::CaptureWorker>>(std::move(workers));
  auto join_all = [joining] {
    for (auto& worker : *joining) worker.join();
    return true;
  };
  co_await run_blocking(inputs.blocking, std::move(join_all));
  {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer limit(executor, 2s);
    auto done_or_limit = input_done->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                         limit.async_wait(asio::as_tuple(asio::use_awaitable));
    co_await std::move(done_or_limit);
  }

  if (!exchanged) co_return std::move(exchanged).error().context("Signaling exchange failed");
  co_return Status{};
}

}  // namespace

asio::awaitable<Status> handle_unattended_session(UnattendedSessionInputs inputs) {
  std::string id = inputs.session_id;
  AgentReporter reporter = inputs.reporter;
  auto blocking = inputs.blocking;
  Status status;
  {
    auto session = run_live_session(std::move(inputs));
    status = co_await std::move(session);
  }
  // A session's threads leave freed memory in glibc's per-thread arenas; without handing it back
  // the agent's resident size grew by megabytes with every session.
  auto release = [] { return malloc_trim(0); };
  co_await run_blocking(blocking, std::move(release));
  if (!status) co_return status;
  log::get(log::kAgent)->info("Unattended session {} ended", id);
  log(reporter, fmt::format("Session {} disconnected", id));
  co_return Status{};
}

// Plugins and the DTLS certificate load in the background, then one local negotiation builds
// the first transports; a session that starts meanwhile waits only for the plugins.
LiveSessionSupport::LiveSessionSupport()
    : prewarm_([](const std::stop_token& exiting) {
        if (!prewarm_webrtc() || exiting.stop_requested()) return;
        if (auto warmed = warm_up_negotiation(); !warmed) {
          log::get(log::kTransport)->warn("{}", warmed.error().render());
        }
      }) {}

}  // namespace zarn::agent
