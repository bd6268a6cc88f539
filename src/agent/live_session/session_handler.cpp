#include "agent/live_session/session_handler.hpp"

#include <malloc.h>
#include <unistd.h>

#include <stop_token>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "agent/events/runtime_log.hpp"
#include "agent/live_session/capture_backends.hpp"
#include "agent/live_session/ice_servers.hpp"
#include "agent/live_session/live_session.hpp"
#include "common/blocking_call.hpp"
#include "common/current_user.hpp"
#include "common/debug_text.hpp"
#include "common/env.hpp"
#include "common/log.hpp"
#include "common/run_on.hpp"
#include "session/webrtc/data_channel_messages.hpp"
#include "session/webrtc/negotiation_warmup.hpp"
#include "sysinfo/system_info.hpp"

namespace zarn::agent {
namespace asio = boost::asio;
namespace webrtc = session::webrtc;

namespace {

// Everything up to the live session: capture backends, host summary, ICE servers. Runs on the
// session's strand; every resource it took is released when its frame ends.
asio::awaitable<Status> run_live_session(UnattendedSessionInputs inputs) {
  const std::string& id = inputs.session_id;
  const AgentReporter& reporter = inputs.reporter;
  auto agent_log = log::get(log::kAgent);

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
  webrtc::VirtualDesktopBounds bounds = webrtc::virtual_desktop_bounds(capture->displays);
  log(reporter, fmt::format("Virtual desktop: {}x{} @ ({},{})", bounds.width, bounds.height, bounds.x, bounds.y));

  auto collect = [count = capture->displays.size()] { return sysinfo::collect(static_cast<std::uint32_t>(count)); };
  auto system = co_await run_blocking(inputs.blocking, std::move(collect));
  log(reporter, fmt::format("System info collected: {} / {} on {} ({} cores, {} MB RAM)", system.hostname,
                            system.user_name, system.os_version, system.cpu_cores, system.ram_mb));

  auto fetch_ice = fetch_ice_servers(inputs.server_url, inputs.api_key, reporter, inputs.blocking);
  IceServerConfig ice = co_await std::move(fetch_ice);
  timeline->stamp(SessionStage::IceServersReady);

  LiveSessionParts parts{id,          reporter, sink, timeline, inputs.outbound, inputs.blocking, std::move(*capture),
                         std::move(system), bounds,   std::move(ice)};
  auto starting = LiveSession::start(std::move(parts));
  auto started = co_await std::move(starting);
  if (!started) co_return std::move(started).error();
  LiveSession& session = **started;

  auto exchanging = session.exchange(inputs.inbound);
  Status exchanged;
  try {
    exchanged = co_await std::move(exchanging);
  } catch (const std::exception& interrupted) {
    // Cancelled from outside (the agent task is ending): the session still stops in order.
    exchanged = fail(std::string("the session was interrupted: ") + interrupted.what());
  }
  // A cancelled coroutine may await nothing more until its cancellation state is reset.
  co_await asio::this_coro::reset_cancellation_state();
  auto stopping = session.stop();
  co_await std::move(stopping);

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
    // The session runs on a strand of its own: its task group lives there.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto session = run_on(strand, run_live_session(std::move(inputs)));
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
        if (!webrtc::prewarm_webrtc() || exiting.stop_requested()) return;
        if (auto warmed = webrtc::warm_up_negotiation(); !warmed) {
          log::get(log::kTransport)->warn("{}", warmed.error().render());
        }
      }) {}

}  // namespace zarn::agent
