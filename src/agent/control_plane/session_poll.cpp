/*
 * Polls the control plane over HTTP for a pending unattended session request and hands each
 * claimed id to the connection's loop through the claimed-request queue.
 * poll_pending_session_requests ticks at a fixed period and skips rounds while paused or while a
 * session is active. Each remaining round calls fetch_pending_session_request, which sends one
 * bearer-token request with a 5-second timeout and parses the body through
 * parse_pending_session_requests; pending_session_request_id then discards blank ids. Fetch
 * failures are logged at a throttled rate and polling goes on; the task ends on stop,
 * cancellation, or a closed queue.
 */
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/control_plane/session_poll.hpp"
#include "common/env.hpp"
#include "common/json.hpp"
#include "common/log_throttle.hpp"
#include "common/try.hpp"

namespace zarn::agent {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::milliseconds kPollTimeout{5000};

}  // namespace

Result<std::optional<PendingSessionRequest>> parse_pending_session_requests(std::string_view text) {
  ZARN_TRY(auto json, parse_json(text));
  ZARN_TRY(auto object, JsonObject::from(json, "session request poll response"));
  const Json* session = object.find("session");
  // A body without "session", or with "session": null, means nothing is pending. Any other value
  // must be an object with a string "id", or parsing fails.
  if (session == nullptr || session->is_null()) return std::optional<PendingSessionRequest>{};
  ZARN_TRY(auto session_object, JsonObject::from(*session, "pending session request"));
  ZARN_TRY(auto id, session_object.string("id"));
  return std::optional<PendingSessionRequest>{PendingSessionRequest{std::move(id)}};
}

std::optional<std::string> pending_session_request_id(const std::optional<PendingSessionRequest>& request) {
  if (!request) return std::nullopt;
  std::string id = trim_copy(request->id);
  // An id that is empty or only whitespace counts as no request; "  abc " yields "abc".
  if (id.empty()) return std::nullopt;
  return id;
}

asio::awaitable<Result<std::optional<PendingSessionRequest>>> fetch_pending_session_request(const net::HttpClient& client,
                                                                                           std::string server_url,
                                                                                           std::string api_key) {
  net::HttpRequest request;
  request.url = net::trim_trailing_slashes(server_url) + "/api/host-agent/session-requests";
  request.bearer_token = std::move(api_key);
  request.timeout = kPollTimeout;
  auto sent = client.send(std::move(request));
  auto response = co_await std::move(sent);
  // Failures are checked in order: transport, non-success status (with the body in the message),
  // body read, then parse. Each gets its own context.
  if (!response) co_return std::move(response).error().context("Failed to poll for pending host-agent session requests");
  if (!response->success()) {
    co_return fail("Session request poll failed (" + response->status_text() + "): " + response->body);
  }
  if (response->body_error) co_return response->body_error->context("Unexpected session request poll response");
  auto parsed = parse_pending_session_requests(response->body);
  if (!parsed) co_return std::move(parsed).error().context("Unexpected session request poll response");
  co_return std::move(*parsed);
}

asio::awaitable<void> poll_pending_session_requests(std::string server_url, std::string api_key, AgentReporter reporter,
                                                    SharedFlag pause, SharedFlag session_active, SharedWakeFlag stop,
                                                    std::shared_ptr<ClaimedRequestQueue> claimed,
                                                    asio::any_io_executor blocking, PollOptions options) {
  net::HttpClient client(std::move(blocking));
  AtMostEvery throttle(kPollErrorLogInterval);
  asio::steady_timer ticker(co_await asio::this_coro::executor);
  // The first deadline is now, so the first poll goes out at once, unlike the heartbeat's first
  // tick.
  auto next_tick = std::chrono::steady_clock::now();
  for (;;) {
    ticker.expires_at(next_tick);
    auto [wait_ec] = co_await ticker.async_wait(kTuple);
    if (wait_ec) co_return;  // cancelled with the connection
    next_tick += options.period;
    if (auto now = std::chrono::steady_clock::now(); next_tick < now) next_tick = now + options.period;

    // Stop is checked after every wait, so the poll ends at its next tick at the latest.
    if (stop->load()) co_return;
    // Paused or busy rounds keep the schedule but send nothing.
    if (pause->load() || session_active->load()) continue;

    auto fetch = fetch_pending_session_request(client, server_url, api_key);
    auto fetched = co_await std::move(fetch);
    if (!fetched) {
      // Failures are logged at most once per kPollErrorLogInterval, measured on the options'
      // clock, so an unreachable server does not flood the log.
      if (throttle.admit(options.clock->steady_now()))
        emit(reporter, events::Log{"Durable session request poll failed: " + fetched.error().render()});
      continue;
    }
    std::optional<std::string> id = pending_session_request_id(*fetched);
    if (!id) continue;
    emit(reporter, events::Log{"Claimed pending session request via durable poll: " + *id});
    // The send waits while the 4-slot queue is full. It fails once the connection closes the
    // queue, which ends the poll.
    auto [send_ec] = co_await claimed->async_send(error_code{}, std::move(*id), kTuple);
    if (send_ec) co_return;
  }
}

}  // namespace zarn::agent
