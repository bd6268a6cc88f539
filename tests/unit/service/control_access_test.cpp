#include "service/control_access.hpp"

#include <gtest/gtest.h>

namespace zarn::service {
namespace {

TEST(ControlAccess, WhoMaySendWhat) {
  constexpr uid_t kService = 0;
  constexpr uid_t kDesktopUser = 1000;
  constexpr uid_t kOther = 1001;
  struct Case {
    uid_t peer;
    uid_t service;
    std::optional<uid_t> session;
    bool query, pause, reconnect, stop, sync, report;
  };
  const Case cases[] = {
      // Root and the runtime's own user: everything.
      {0, kService, kDesktopUser, true, true, true, true, true, true},
      {0, kService, std::nullopt, true, true, true, true, true, true},
      {kDesktopUser, kDesktopUser, std::nullopt, true, true, true, true, true, true},
      // The desktop user of a system runtime: what its window does.
      {kDesktopUser, kService, kDesktopUser, true, true, true, false, false, false},
      // Any other account, or anyone while no session is active: query only.
      {kOther, kService, kDesktopUser, true, false, false, false, false, false},
      {kDesktopUser, kService, std::nullopt, true, false, false, false, false, false},
      {kOther, kDesktopUser, kDesktopUser, true, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    const std::string label = std::to_string(c.peer) + " to " + std::to_string(c.service) + " with session " +
                              (c.session ? std::to_string(*c.session) : "none");
    EXPECT_EQ(peer_may_send("query-state", c.peer, c.service, c.session), c.query) << label;
    EXPECT_EQ(peer_may_send("set-pause", c.peer, c.service, c.session), c.pause) << label;
    EXPECT_EQ(peer_may_send("request-reconnect", c.peer, c.service, c.session), c.reconnect) << label;
    EXPECT_EQ(peer_may_send("stop", c.peer, c.service, c.session), c.stop) << label;
    EXPECT_EQ(peer_may_send("worker-sync", c.peer, c.service, c.session), c.sync) << label;
    EXPECT_EQ(peer_may_send("report-state", c.peer, c.service, c.session), c.report) << label;
    EXPECT_EQ(peer_sees_full_state(c.peer, c.service, c.session), c.pause) << label;
  }
}

TEST(ControlAccess, OtherAccountsSeeNothingOfWhomTheRuntimeServes) {
  ServiceRuntimeSnapshot full;
  full.paused = true;
  full.running = true;
  full.connection = ConnectionStatus::Connected;
  full.active_session_id = "session-1";
  full.sessions_today = 2;
  full.last_status_message = "Connected to https://cp.example as Tenant A";
  full.last_log_message = "Session session-1 started";
  push_runtime_log(full, "Session session-1 started", false);
  const ServiceRuntimeSnapshot seen = redacted_state(full);
  EXPECT_TRUE(seen.paused);
  EXPECT_TRUE(seen.running);
  EXPECT_EQ(seen.connection, ConnectionStatus::Connected);
  EXPECT_EQ(seen.sessions_today, 2U);
  const std::string text = to_compact_json(to_json(seen));
  for (const char* secret : {"session-1", "cp.example", "Tenant A"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace zarn::service
