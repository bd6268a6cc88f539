/*
 * Accepts or refuses one technician session request and runs each accepted session as a task of
 * its own. handle_session_request refuses while paused, then claims session_active with a
 * compare-and-swap so only one session runs at a time. It places a fresh inbound channel in the
 * slot, queues "session.join" and spawns run_session_task in the session group. That task awaits
 * the injected runner and reports the outcome. It then closes the inbound channel and clears the
 * slot, resetting session_active from the slot's clear callback. Refusals go back as
 * "session.ended" carrying a reason.
 */
#include "agent/control_plane/session_requests.hpp"

#include <exception>
#include <utility>

#include <boost/asio/use_awaitable.hpp>

#include "agent/config/registration_label.hpp"
#include "agent/control_plane/unattended_session.hpp"
#include "common/log.hpp"

namespace zarn::agent {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// Never waits for room: the connection loop that calls this is the one that drains the queue.
// A closed queue means the connection is gone; the message has nowhere to go.
bool queue_text(const std::shared_ptr<OutboundQueue>& outbound, std::string text, const AgentReporter& reporter,
                std::string_view what) {
  // try_send fails both when the queue is full and when it is closed; only the full case is
  // logged, because a closed queue has no connection left to report about.
  if (outbound->try_send(error_code{}, std::move(text))) return true;
  if (outbound->is_open()) emit(reporter, events::Log{"Outbound message queue full; dropped " + std::string(what)});
  return false;
}

// Builds a "session.ended" message for the given session whose payload has only a "reason" field,
// such as "host-paused" or "host-busy".
std::string refusal(const std::string& session_id, const char* reason) {
  Json payload = Json::object();
  payload["reason"] = reason;
  return to_json_text(host_agent_message("session.ended", session_id, std::move(payload)));
}

asio::awaitable<void> run_session_task(std::string session_id, SessionRequestContext context,
                                       std::shared_ptr<SessionInbound> inbound) {
  const AgentReporter& reporter = context.reporter;
  emit(reporter, events::Status{"Session " + session_id + " in progress"});

  UnattendedSessionInputs inputs{session_id,  context.server_url, context.registration.api_key, reporter,
                                 context.outbound, inbound,       context.blocking};
  Status outcome;
  // An exception from starting the runner or from awaiting it becomes a failed outcome, so the
  // reporting and release below still run.
  try {
    if (context.run_session) {
      auto session = context.run_session(std::move(inputs));
      outcome = co_await std::move(session);
    } else {
      outcome = fail("Unattended sessions are not available in this build");
    }
  } catch (const std::exception& failure) {
    outcome = fail(Error(failure.what()).context("session task stopped by an exception"));
  }
  if (!outcome) {
    std::string rendered = outcome.error().render();
    log::get(log::kAgent)->error("Session {} failed: {}", session_id, rendered);
    emit(reporter, events::Log{"Session " + session_id + " ended with error"});
    emit(reporter, events::Log{rendered});
  } else {
    emit(reporter, events::Log{"Session " + session_id + " completed"});
  }

  // Runs on every path, success or failure. session_active is reset inside the callback given to
  // clear_then, so the flag is released together with the slot, and the next request can claim it.
  inbound->close();
  context.slot->clear_then([&] {
    context.session_active->store(false);
    emit(reporter, events::SessionEnded{session_id});
    emit(reporter, events::Status{"Connected. Waiting for technician sessions..."});
  });
}

}  // namespace

asio::awaitable<void> handle_session_request(SignalingMessage request, const SessionRequestContext& context) {
  const std::string& id = request.session_id;
  const AgentReporter& reporter = context.reporter;
  if (context.pause->load()) {
    emit(reporter, events::Log{"Session request " + id + " rejected: agent is paused"});
    queue_text(context.outbound, refusal(id, "host-paused"), reporter, "session.ended");
    co_return;
  }
  bool expected = false;
  // Checking and claiming happen in one atomic step, so two requests arriving together cannot both
  // see false and both start a session.
  if (!context.session_active->compare_exchange_strong(expected, true)) {
    emit(reporter, events::Log{"Session request " + id + " rejected because another session is active"});
    queue_text(context.outbound, refusal(id, "host-busy"), reporter, "session.ended");
    co_return;
  }
  emit(reporter, events::Log{"Session request received for " + registration_label(context.registration) + ": " + id});
  emit(reporter, events::SessionStarted{id});

  // The channel is placed in the slot before session.join is queued.
  auto inbound = std::make_shared<SessionInbound>(context.sessions->executor(), kSessionInboundCapacity);
  context.slot->put(inbound);

  Json payload = Json::object();
  payload["role"] = "client";
  payload["sessionId"] = id;
  if (!queue_text(context.outbound, to_json_text(host_agent_message("session.join", id, std::move(payload))), reporter,
                  "session.join")) {
    // Without the join the technician never joins; give the slot back for the next request.
    inbound->close();
    context.slot->clear_then([&] { context.session_active->store(false); });
    emit(reporter, events::SessionEnded{id});
    co_return;
  }
  emit(reporter, events::Log{"Sent session.join on persistent websocket"});

  // The session outlives this call and possibly the connection; the agent's session group owns it.
  context.sessions->spawn([id, context, inbound] { return run_session_task(id, context, inbound); });
}

}  // namespace zarn::agent
