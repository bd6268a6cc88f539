/*
 * Integration tests that run the agent task against an in-process development control plane and
 * judge it by the event recorder's texts, the messages the control plane received and the runtime
 * log. Each test creates registrations on the control plane, turns them into an AgentConfig,
 * spawns the task on the fixture's runtime with short periods, and steers it through the shared
 * AgentFlags for stop, reconnect and pause. Session runners passed to start each take one path:
 * reading until the technician ends the session, not reading at all, or running far longer than
 * the test. TearDown stops the task before the base fixture resets the runtime, restores the
 * environment and deletes the home.
 */
#include <gtest/gtest.h>

#include <future>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "agent/control_plane/agent_task.hpp"
#include "agent/control_plane/unattended_session.hpp"
#include "agent_fixture.hpp"

namespace zarn::agent::test {
namespace {

using namespace std::chrono_literals;
using zarn::test::DevControlPlane;

// Used as a count_if predicate over recorded events to count one alternative of the AppEvent
// variant, such as heartbeats or session starts.
template <class T>
bool holds(const AppEvent& event) {
  return std::holds_alternative<T>(event);
}

// Short periods so each test takes well under a few seconds.
AgentTaskOptions fast_options() {
  AgentTaskOptions options;
  options.ping_period = 150ms;
  options.reconnect_delay = 300ms;
  // With a 100 ms poll period, the poll-failure test sees its five further failed polls in roughly
  // half a second.
  options.poll_period = 100ms;
  return options;
}

// Adds the running agent task to the base fixture. The task is held as a future so the test thread
// can wait for the task's Status.
class Connection : public AgentFixture {
 protected:
  // Stops the task first, because it runs on runtime_ and uses the home directory, and the base
  // TearDown destroys both. A test that already called stop() has consumed the future, so this
  // second call returns success.
  void TearDown() override {
    (void)stop();
    AgentFixture::TearDown();
  }

  // Copies each control-plane registration's identifiers and key into the config. State is not
  // set, so it keeps the type's default; one test sets "revoked" afterwards.
  AgentConfig config_for(const DevControlPlane& cp, std::initializer_list<DevControlPlane::Registration> registrations) {
    AgentConfig config;
    config.server_url = cp.base_url();
    for (const auto& r : registrations) {
      AgentRegistrationConfig registration;
      registration.registration_id = r.registration_id;
      registration.tenant_id = r.tenant_id;
      registration.tenant_name = r.tenant_name;
      registration.device_id = r.device_id;
      registration.api_key = r.api_key;
      config.registrations.push_back(registration);
    }
    return config;
  }

  // Without a runner, sessions are not available.
  void start(AgentConfig config, UnattendedSessionRunner run_session = {}) {
    // use_future turns the coroutine's Status into a std::future that stop() can wait on with a
    // timeout.
    task_ = boost::asio::co_spawn(
        runtime_->executor(),
        start_agent_task(std::move(config), recorder_.reporter(), flags_, std::move(run_session), blocking(), fast_options()),
        boost::asio::use_future);
  }

  // Sets stop and returns the task's result (it notices within one ping period).
  Status stop() {
    // An invalid future means start was never called or the result was already taken, which makes
    // repeated calls harmless.
    if (!task_.valid()) return Status{};
    flags_.stop->store(true);
    // A task that hangs becomes a failed Status after 10 s instead of blocking the whole suite.
    if (task_.wait_for(10s) != std::future_status::ready) return fail("agent task did not stop");
    return task_.get();
  }

  std::string session_reason(const DevControlPlane& cp, const std::string& session_id) {
    auto ended = cp.wait_for_agent_message(session_id, "session.ended", 5s);
    if (!ended) return "<none>";
    return (*ended)["payload"].value("reason", "<no reason>");
  }

  // The test sets these through -> while the task runs. The tests check that the task reacts to
  // stop, reconnect and pause and that it clears reconnect after using it.
  AgentFlags flags_;
  std::future<Status> task_;
};

// The parameter selects TLS: true runs the control plane over wss, false over plain ws.
class ConnectionOverTransport : public Connection, public ::testing::WithParamInterface<bool> {};

TEST_P(ConnectionOverTransport, ConnectsReportsHeartbeatsAndStops) {
  DevControlPlane cp(control_plane_options(GetParam()));
  trust(cp);
  auto acme = cp.create_registration("Acme");
  start(config_for(cp, {acme}));

  // The exact order of the first six texts and of the last two texts is part of what this test
  // checks.
  ASSERT_TRUE(recorder_.wait_for_text("Connected to control plane for Acme")) << ::testing::PrintToString(recorder_.texts());
  EXPECT_TRUE(cp.wait_for_connection(acme.device_id, 5s));
  ASSERT_TRUE(recorder_.wait_until([](const auto& events) {
    return std::count_if(events.begin(), events.end(), holds<events::Heartbeat>) >= 2;
  }));

  Status stopped = stop();
  EXPECT_TRUE(stopped.ok()) << stopped.error().render();
  auto texts = recorder_.texts();
  EXPECT_EQ(texts.at(0), "Agent running");
  EXPECT_EQ(texts.at(1), "Starting 1 tenant registration(s)");
  EXPECT_EQ(texts.at(2), "Connection Connecting");
  EXPECT_EQ(texts.at(3), "Connecting to control plane for Acme...");
  EXPECT_EQ(texts.at(4), "Connection Connected");
  EXPECT_EQ(texts.at(5), "Connected for Acme. Waiting for technician sessions...");
  // Each stop text appears exactly once: once from the websocket and once for the tenant.
  EXPECT_EQ(recorder_.count("Stop requested - closing websocket"), 1U);
  EXPECT_EQ(recorder_.count("Stop requested for Acme"), 1U);
  ASSERT_GE(texts.size(), 2U);
  EXPECT_EQ(texts[texts.size() - 2], "Agent stopped");
  EXPECT_EQ(texts.back(), "Connection Disconnected");

  std::string runtime_log = read_runtime_log();
  EXPECT_NE(runtime_log.find("Opening control-plane websocket for Acme -> " + cp.base_url()), std::string::npos);
  // The runtime log names the websocket URL but must never contain the API key.
  EXPECT_EQ(runtime_log.find(acme.api_key), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(WsAndWss, ConnectionOverTransport, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Wss" : "Ws"; });

// trust(cp) is not called, so every TLS handshake fails. Two errors with the same prefix show that
// the agent retries instead of giving up.
TEST_F(Connection, UntrustedCertificateIsAConnectionErrorAndRetried) {
  DevControlPlane cp(control_plane_options(true));  // its CA is deliberately not trusted
  auto acme = cp.create_registration("Acme");
  start(config_for(cp, {acme}));
  std::string prefix = "Connection error for Acme: Failed to connect to control plane websocket at " + cp.base_url() + "/ws: ";
  ASSERT_TRUE(recorder_.wait_until([&](const auto& events) {
    std::size_t n = 0;
    // rfind(prefix, 0) == 0 is a starts-with test. The text after the prefix is the TLS error
    // detail, which the test does not fix.
    for (const auto& e : events) n += runtime_log_text(e).rfind(prefix, 0) == 0 ? 1 : 0;
    return n >= 2;
  })) << ::testing::PrintToString(recorder_.texts());
  // Waits for the second reconnect notice, which confirms that at least two attempts were
  // scheduled.
  EXPECT_TRUE(recorder_.wait_for_text("Disconnected. Reconnecting...", 2));
  EXPECT_EQ(recorder_.count("Connected to control plane for Acme"), 0U);
  // No recorded text may contain the API key, even when it reports a connection error.
  for (const std::string& text : recorder_.texts()) EXPECT_EQ(text.find(acme.api_key), std::string::npos) << text;
}

// Drops the socket twice: first with a close (terminate=false), then abruptly. Only the first drop
// produces "Control plane closed the connection", but both lead to a reconnect notice and a new
// connection.
TEST_F(Connection, ReconnectsAfterTheServerDropsTheSocket) {
  DevControlPlane cp;
  auto acme = cp.create_registration("Acme");
  start(config_for(cp, {acme}));
  ASSERT_TRUE(recorder_.wait_for_text("Connected to control plane for Acme"));

  EXPECT_EQ(cp.drop_agent_connections(acme.device_id, /*terminate=*/false), 1);
  // The second argument waits for a later occurrence: the second connected text after the first
  // drop and the third after the second.
  ASSERT_TRUE(recorder_.wait_for_text("Connected to control plane for Acme", 2)) << ::testing::PrintToString(recorder_.texts());
  EXPECT_EQ(recorder_.count("Control plane closed the connection"), 1U);
  EXPECT_EQ(recorder_.count("Connection closed for Acme. Reconnecting..."), 1U);

  EXPECT_EQ(cp.drop_agent_connections(acme.device_id, /*terminate=*/true), 1);
  ASSERT_TRUE(recorder_.wait_for_text("Connected to control plane for Acme", 3)) << ::testing::PrintToString(recorder_.texts());
  EXPECT_EQ(recorder_.count("Connection closed for Acme. Reconnecting..."), 2U);
}

// One reconnect request must close the websockets of both tenants (two closing texts), reconnect
// both, and leave the flag false, so it does not repeat. A clean stop afterwards shows that both
// tenants are still running.
TEST_F(Connection, ReconnectFlagClosesEveryTenantAndIsConsumedOnce) {
  DevControlPlane cp;
  auto acme = cp.create_registration("Acme");
  auto beta = cp.create_registration("Beta");
  start(config_for(cp, {acme, beta}));
  ASSERT_TRUE(recorder_.wait_for_text("Connected to control plane for Acme"));
  ASSERT_TRUE(recorder_.wait_for_text("Connected to control plane for Beta"));

  flags_.reconnect->store(true);
  ASSERT_TRUE(recorder_.wait_for_text("Connected to control plane for Acme", 2)) << ::testing::PrintToString(recorder_.texts());
  ASSERT_TRUE(recorder_.wait_for_text("Connected to control plane for Beta", 2)) << ::testing::PrintToString(recorder_.texts());
  EXPECT_EQ(recorder_.count("Reconnect requested - closing websocket"), 2U);
  // Only at least one is required, because the test does not fix whether the restart text appears
  // once or once per tenant.
  EXPECT_GE(recorder_.count("Reconnect requested - restarting immediately"), 1U);
  EXPECT_FALSE(flags_.reconnect->load());
  EXPECT_TRUE(stop().ok());
  EXPECT_EQ(recorder_.count("Stop requested for Acme"), 1U);
  EXPECT_EQ(recorder_.count("Stop requested for Beta"), 1U);
}

// The pause flag is set before start, so the agent connects but refuses any session. It must reply
// with exactly one message, sent from host-agent with no "to" field, and it must never record
// SessionStarted.
TEST_F(Connection, PausedAgentRefusesWithHostPaused) {
  DevControlPlane cp;
  auto acme = cp.create_registration("Acme");
  flags_.pause->store(true);
  start(config_for(cp, {acme}));
  ASSERT_TRUE(recorder_.wait_for_text("Connected to control plane for Acme"));

  std::string session = cp.request_session(acme.device_id, "push");
  EXPECT_EQ(session_reason(cp, session), "host-paused");
  EXPECT_TRUE(recorder_.wait_for_text("Session request " + session + " rejected: agent is paused"));
  auto from_agent = cp.messages_for_session(session);
  ASSERT_EQ(from_agent.size(), 1U);
  EXPECT_EQ(from_agent[0]["from"], "host-agent");
  EXPECT_FALSE(from_agent[0].contains("to"));
  auto events = recorder_.events();
  EXPECT_EQ(std::count_if(events.begin(), events.end(), holds<events::SessionStarted>), 0);
}

// A session that runs until the technician ends it, proving that the inbound channel carries the
// control plane's messages to the session.
boost::asio::awaitable<Status> run_until_technician_ends(UnattendedSessionInputs inputs) {
  // Messages other than session.ended are read and ignored. A receive error means the inbound
  // channel was closed, and that is reported as a failure.
  for (;;) {
    auto [ec, message] = co_await inputs.inbound->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return fail("inbound channel closed");
    if (message.message.type == "session.ended") co_return Status{};
  }
}

// Only one session may run across all tenants. While Acme's session runs, a request on Beta is
// refused as host-busy. After the technician ends the first session, a new Beta request is joined
// again.
TEST_F(Connection, SecondRequestOnAnotherTenantIsRefusedWhileASessionRuns) {
  DevControlPlane cp;
  auto acme = cp.create_registration("Acme");
  auto beta = cp.create_registration("Beta");
  start(config_for(cp, {acme, beta}), run_until_technician_ends);
  ASSERT_TRUE(recorder_.wait_for_text("Connected to control plane for Acme"));
  ASSERT_TRUE(recorder_.wait_for_text("Connected to control plane for Beta"));

  std::string first = cp.request_session(acme.device_id, "push");
  auto join = cp.wait_for_agent_message(first, "session.join", 5s);
  ASSERT_TRUE(join.has_value());
  // The join payload must be exactly role "client" plus the session id, with no other fields.
  EXPECT_EQ((*join)["payload"], Json::parse(R"({"role":"client","sessionId":")" + first + "\"}"));
  EXPECT_TRUE(recorder_.wait_for_text("Session request received for Acme: " + first));
  EXPECT_TRUE(recorder_.wait_for_text("Session " + first + " in progress"));

  std::string second = cp.request_session(beta.device_id, "push");
  EXPECT_EQ(session_reason(cp, second), "host-busy");
  EXPECT_TRUE(recorder_.wait_for_text("Session request " + second + " rejected because another session is active"));

  cp.send_to_session(first, "session.ended", Json::parse(R"({"reason":"technician-ended"})"));
  ASSERT_TRUE(recorder_.wait_for_text("Session " + first + " completed"));
  ASSERT_TRUE(recorder_.wait_for_text("Session " + first + " ended"));
  EXPECT_TRUE(recorder_.wait_for_text("Connected. Waiting for technician sessions..."));

  std::string third = cp.request_session(beta.device_id, "push");
  EXPECT_TRUE(cp.wait_for_agent_message(third, "session.join", 5s).has_value());
}

// A session that reads none of its messages for `duration`, unless it is ended from outside.
boost::asio::awaitable<Status> run_without_reading_for(UnattendedSessionInputs, std::chrono::seconds duration) {
  // The inputs are never read, so nothing drains the inbound channel while the timer runs.
  boost::asio::steady_timer busy(co_await boost::asio::this_coro::executor, duration);
  co_await busy.async_wait(boost::asio::use_awaitable);
  co_return Status{};
}

// A session busy elsewhere (a teardown, say) for a while.
boost::asio::awaitable<Status> run_without_reading(UnattendedSessionInputs inputs) {
  // 8 s is longer than the checks below take, so the session stays busy for all of them.
  return run_without_reading_for(std::move(inputs), 8s);
}

// Seventy messages overflow the session's queue, yet a second request still gets its host-busy
// answer. This shows that a full queue drops messages instead of blocking the connection. The
// exact "1 dropped so far" text appears once, for the first overflow. The test does not fix how
// later drops are reported.
TEST_F(Connection, ASessionThatDoesNotReadNeverHoldsUpTheConnection) {
  DevControlPlane cp;
  auto acme = cp.create_registration("Acme");
  start(config_for(cp, {acme}), run_without_reading);
  ASSERT_TRUE(recorder_.wait_for_text("Connected to control plane for Acme"));
  std::string first = cp.request_session(acme.device_id, "push");
  ASSERT_TRUE(cp.wait_for_agent_message(first, "session.join", 5s).has_value());

  // More messages than the session's queue holds.
  for (int i = 0; i < 70; ++i) {
    cp.send_to_session(first, "session.ice-candidate", Json::parse(R"({"candidate":"candidate:1 1 udp 1 127.0.0.1 9 typ host"})"));
  }
  // The connection still answers at once.
  std::string second = cp.request_session(acme.device_id, "push");
  EXPECT_EQ(session_reason(cp, second), "host-busy");
  EXPECT_EQ(recorder_.count("Session handler channel full; dropped session.ice-candidate (1 dropped so far)"), 1U);
  EXPECT_EQ(recorder_.count("Session handler channel closed unexpectedly"), 0U);
}

// 60 s is far beyond stop()'s 10 s limit. If stop() succeeds in time, the agent must have ended
// the session and not waited for it to finish.
boost::asio::awaitable<Status> run_for_a_minute(UnattendedSessionInputs inputs) {
  return run_without_reading_for(std::move(inputs), 60s);
}

TEST_F(Connection, StoppingTheAgentEndsTheRunningSessionBeforeTheTaskReturns) {
  DevControlPlane cp;
  auto acme = cp.create_registration("Acme");
  start(config_for(cp, {acme}), run_for_a_minute);
  ASSERT_TRUE(recorder_.wait_for_text("Connected to control plane for Acme"));
  std::string session = cp.request_session(acme.device_id, "push");
  ASSERT_TRUE(recorder_.wait_for_text("Session " + session + " in progress"));

  Status stopped = stop();
  EXPECT_TRUE(stopped.ok()) << stopped.error().render();
  // Already recorded when the task returned: nothing of the session outlives the agent task.
  EXPECT_EQ(recorder_.count("Session " + session + " ended"), 1U) << ::testing::PrintToString(recorder_.texts());
}

// Without a runner every session ends with an error. Two rounds show that a failed session does
// not block the next request, and the join count of round + 1 shows one join per request.
TEST_F(Connection, FailedSessionIsReportedAndTheNextRequestAccepted) {
  DevControlPlane cp;  // no runner: sessions are not available in this build
  auto acme = cp.create_registration("Acme");
  start(config_for(cp, {acme}));
  ASSERT_TRUE(recorder_.wait_for_text("Connected to control plane for Acme"));

  // Without a session, relayed session messages are dropped without a word.
  EXPECT_EQ(cp.send_to_device(acme.device_id, Json::parse(
                R"({"type":"session.offer","sessionId":"none","from":"technician","payload":{"sdp":"v=0"}})")), 1);

  for (int round = 0; round < 2; ++round) {
    std::string session = cp.request_session(acme.device_id, "push");
    EXPECT_TRUE(cp.wait_for_agent_message(session, "session.join", 5s).has_value());
    ASSERT_TRUE(recorder_.wait_for_text("Session " + session + " ended")) << ::testing::PrintToString(recorder_.texts());
    EXPECT_EQ(recorder_.count("Session " + session + " ended with error"), 1U);
    EXPECT_EQ(recorder_.count("Sent session.join on persistent websocket"), static_cast<std::size_t>(round + 1));
  }
  EXPECT_EQ(recorder_.count("Unattended sessions are not available in this build"), 2U);
  EXPECT_EQ(recorder_.count("Session handler channel closed unexpectedly"), 0U);
}

// "poll" leaves the request queued on the control plane instead of pushing it. The agent must
// claim it by polling and then join it like a pushed request.
TEST_F(Connection, DurablePollClaimsAQueuedRequest) {
  DevControlPlane cp;
  auto acme = cp.create_registration("Acme");
  start(config_for(cp, {acme}));
  ASSERT_TRUE(recorder_.wait_for_text("Connected to control plane for Acme"));

  std::string session = cp.request_session(acme.device_id, "poll");
  ASSERT_TRUE(recorder_.wait_for_text("Claimed pending session request via durable poll: " + session));
  EXPECT_TRUE(cp.wait_for_agent_message(session, "session.join", 5s).has_value());
  EXPECT_TRUE(recorder_.wait_for_text("Session request received for Acme: " + session));
}

// Every poll fails with 500. The error line must appear once even after five more failed polls,
// about half a second at the fast poll period, which is well inside a minute.
TEST_F(Connection, FailingPollIsReportedOncePerMinute) {
  DevControlPlane cp;
  auto acme = cp.create_registration("Acme");
  cp.set_poll_failure(500, "poll is down");
  // Events before this sequence number are ignored, so only polls made by this agent are counted.
  std::uint64_t before = cp.last_event_seq();
  start(config_for(cp, {acme}));
  const std::string line = "Durable session request poll failed: Session request poll failed (500 Internal Server Error): poll is down";
  ASSERT_TRUE(recorder_.wait_for_text(line)) << ::testing::PrintToString(recorder_.texts());
  // Let several more polls fail.
  std::uint64_t seq = before;
  for (int polls = 0; polls < 5; ++polls) {
    auto event = cp.wait_for_event({{"kind", "poll"}}, seq, 5s);
    ASSERT_TRUE(event.has_value());
    // Moves the cursor forward so each wait finds a newer poll event and not the same one again.
    seq = (*event)["seq"].get<std::uint64_t>();
  }
  EXPECT_EQ(recorder_.count(line), 1U);
}

// Sends non-JSON text, an empty object, a numeric sessionId, an array and an unknown type, each
// delivered to one connection. Three heartbeats, still a single connection and no session start
// show that all of them were ignored without breaking the socket.
TEST_F(Connection, GarbageFramesAreIgnored) {
  DevControlPlane cp;
  auto acme = cp.create_registration("Acme");
  start(config_for(cp, {acme}));
  ASSERT_TRUE(recorder_.wait_for_text("Connected to control plane for Acme"));
  for (const char* text : {"not json", "{}", R"({"type":"session.request","sessionId":5,"from":"x"})", "[1,2,3]",
                           R"({"type":"unknown.type","sessionId":"s","from":"x"})"}) {
    EXPECT_EQ(cp.send_text_to_device(acme.device_id, text), 1) << text;
  }
  std::size_t beats = 0;
  ASSERT_TRUE(recorder_.wait_until([&](const auto& events) {
    beats = std::count_if(events.begin(), events.end(), holds<events::Heartbeat>);
    return beats >= 3;
  }));
  EXPECT_EQ(recorder_.count("Connected to control plane for Acme"), 1U);
  auto events = recorder_.events();
  EXPECT_EQ(std::count_if(events.begin(), events.end(), holds<events::SessionStarted>), 0);
}

// block_on runs the task to completion without start(), so task_ stays invalid and TearDown has
// nothing to stop. With its only registration revoked, the task must fail at once, record no
// events and write the abort reason only to the runtime log.
TEST_F(Connection, OnlyRevokedRegistrationsFailAtOnce) {
  DevControlPlane cp;
  auto acme = cp.create_registration("Acme");
  AgentConfig config = config_for(cp, {acme});
  config.registrations[0].state = "revoked";
  Status result = runtime_->block_on(start_agent_task(config, recorder_.reporter(), flags_, {}, blocking(), fast_options()));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().render(), "Host agent has no active registrations configured.");
  EXPECT_TRUE(recorder_.events().empty());
  EXPECT_NE(read_runtime_log().find("Agent task aborted because there are no active registrations"), std::string::npos);
}

}  // namespace
}  // namespace zarn::agent::test
