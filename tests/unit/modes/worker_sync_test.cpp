#include "modes/worker_sync.hpp"

#include <gtest/gtest.h>

#include "common/debug_text.hpp"

namespace zarn::modes {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

TEST(WorkerSyncPolicy, UnreachableServiceIsLoggedOnceAMinute) {
  WorkerSyncPolicy policy;
  const Time t0{};
  const Error down = Error("Connection refused").context("Failed to connect to the running host-agent service runtime");
  auto first = policy.on_unreachable(down, t0);
  ASSERT_EQ(first.runtime_lines.size(), 1U);
  EXPECT_EQ(first.runtime_lines[0],
            "Managed worker could not reach service control channel: Failed to connect to the running host-agent "
            "service runtime: Connection refused");
  EXPECT_EQ(first.info_line, first.runtime_lines[0]);
  EXPECT_FALSE(first.pause.has_value());
  // The worker polls every 500 ms: none of the failures within the minute adds a line.
  for (auto t = 500ms; t < 60s; t += 500ms) {
    EXPECT_TRUE(policy.on_unreachable(down, t0 + t).runtime_lines.empty()) << t.count();
  }
  EXPECT_EQ(policy.on_unreachable(down, t0 + 60s).runtime_lines.size(), 1U);
  // A success in between starts the count again.
  policy.on_control(false, 0);
  EXPECT_EQ(policy.on_unreachable(down, t0 + 61s).runtime_lines.size(), 1U);
}

TEST(WorkerSyncPolicy, LogsChangesAndReconnectsOncePerNonceJump) {
  WorkerSyncPolicy policy;
  struct Step {
    bool paused;
    std::uint64_t nonce;
    std::vector<std::string> lines;
    bool reconnect;
  };
  const Step steps[] = {
      {false, 0, {"Managed worker sync: paused=false reconnect_nonce=0"}, false},
      {false, 0, {}, false},
      {true, 0, {"Managed worker sync: paused=true reconnect_nonce=0"}, false},
      {true, 2,
       {"Managed worker sync: paused=true reconnect_nonce=2", "Managed worker noticed reconnect request nonce=2"},
       true},
      {true, 2, {}, false},
  };
  for (const auto& step : steps) {
    auto actions = policy.on_control(step.paused, step.nonce);
    EXPECT_EQ(actions.runtime_lines, step.lines);
    EXPECT_EQ(actions.pause, step.paused);
    EXPECT_EQ(actions.reconnect, step.reconnect);
  }
  EXPECT_EQ(policy.last_nonce(), 2U);
}

TEST(WorkerSyncPolicy, AServiceAlreadyPastZeroCausesOneReconnect) {
  WorkerSyncPolicy policy;
  EXPECT_TRUE(policy.on_control(false, 5).reconnect);
  EXPECT_FALSE(policy.on_control(false, 5).reconnect);
}

TEST(ManagedWorker, BootLineRendersOptionalTextsLikeItAlwaysHas) {
  EXPECT_EQ(debug_optional(std::nullopt), "None");
  EXPECT_EQ(debug_optional(std::string("console")), "Some(\"console\")");
  EXPECT_EQ(debug_optional(std::string("a\"b\\c")), "Some(\"a\\\"b\\\\c\")");
}

}  // namespace
}  // namespace zarn::modes
