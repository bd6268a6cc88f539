/*
 * Table-driven check of PeerConnectTimeout: each case replays answers and a connect against a
 * fixed start, then asks decide at one moment whether to give up and when to check again. The
 * cases show a ten-second wait, counted from the start or from the newest answer, and no limit
 * once connected. For example, an answer at 300 ms moves the check to 10300 ms: asking at 10299 ms
 * keeps waiting, and asking at 10300 ms gives up.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/webrtc/peer_connect_timeout.hpp"

namespace zarn::session::webrtc {
namespace {

using namespace std::chrono_literals;
using Clock = PeerConnectTimeout::Clock;

// What happened to the session, in order, each at its time since the exchange started.
struct Step {
  enum Kind { kAnswered, kConnected } kind;
  std::chrono::milliseconds at;
};

TEST(PeerConnectTimeout, GivesUpOnAPeerThatDoesNotConnectInTime) {
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::chrono::milliseconds asked_at;
    bool give_up;
    // This is the expected next check as an offset from start, or nullopt when the decision
    // carries no check time.
    std::optional<std::chrono::milliseconds> check_at;  // since the start
  };
  const Case cases[] = {
      {"no offer yet", {}, 0ms, false, 10s},
      {"no offer for almost the whole wait", {}, 9999ms, false, 10s},
      {"no offer within the wait (left before the offer)", {}, 10s, true, std::nullopt},
      {"answered, no candidate ever (left after the offer)", {{Step::kAnswered, 300ms}}, 10299ms, false, 10300ms},
      {"answered, never connected", {{Step::kAnswered, 300ms}}, 10300ms, true, std::nullopt},
      {"ICE done, DTLS never (left during DTLS)", {{Step::kAnswered, 300ms}}, 12s, true, std::nullopt},
      {"a second offer gives the whole wait again",
       {{Step::kAnswered, 300ms}, {Step::kAnswered, 8s}},
       17s,
       false,
       18s},
      {"connected: no limit any more", {{Step::kAnswered, 300ms}, {Step::kConnected, 900ms}}, 60s, false, std::nullopt},
      {"connected late but before the check: no limit",
       {{Step::kAnswered, 300ms}, {Step::kConnected, 10200ms}},
       10300ms,
       false,
       std::nullopt},
      {"an offer after connecting changes nothing",
       {{Step::kAnswered, 300ms}, {Step::kConnected, 900ms}, {Step::kAnswered, 30s}},
       45s,
       false,
       std::nullopt},
  };
  // The start sits away from the clock's epoch, and every step and query is an offset from it.
  const Clock::time_point start{1000s};
  for (const Case& c : cases) {
    PeerConnectTimeout timeout(start);
    for (const Step& step : c.steps) {
      if (step.kind == Step::kAnswered) timeout.answered(start + step.at);
      // connected takes no time point, so only its order among the answers matters.
      if (step.kind == Step::kConnected) timeout.connected();
    }
    const auto decision = timeout.decide(start + c.asked_at);
    EXPECT_EQ(decision.give_up, c.give_up) << c.name;
    if (c.check_at) {
      EXPECT_EQ(decision.check_at, start + *c.check_at) << c.name;
    } else {
      EXPECT_FALSE(decision.check_at.has_value()) << c.name;
    }
  }
}

}  // namespace
}  // namespace zarn::session::webrtc
